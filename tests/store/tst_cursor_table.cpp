// The keyed cursor, once, over an engine of the tests' own: what it asks of the engine for each
// placing and step, what it reads from the answers, its read-ahead, its re-reads, and what a request
// the engine could not serve leaves behind.
#include "memory_table.h"
#include "store/text.h"
#include "support/test_registry.h"

#include <QStringList>
#include <QTest>

using namespace qb;
using qbtest::MemoryTable;

namespace {

// A single-field key that allows duplicates and a two-field (group, name) key that does not.
const TableDef& itemsDef()
{
    // The key parts are indexes into the field list, so {1, 0} sorts by ITM:GROUPNAME first and by
    // ITM:NAME within it. The lengths 20, 20 and 10 are repeated in item() and have to change
    // together with it.
    static const TableDef def{"items",
                              "test\\!items",
                              "Items",
                              {{"ITM:NAME", 20}, {"ITM:GROUPNAME", 20}, {"ITM:NOTE", 10}},
                              "",
                              0,
                              {KeyDef{"ITM:NAMEKEY", {0}, false}, KeyDef{"ITM:GROUPKEY", {1, 0}, true}}};
    return def;
}

// Indexes into the key list of itemsDef(), so they follow its order. The same numbers open each
// page request in the log ("0+", "1-") and each position text ("0;2").
constexpr int NameKey = 0;
constexpr int GroupKey = 1;

// Values are fitted to their field's length, because the table refuses one that is too long; a
// test that wants such a value sets the field itself afterwards.
RecordBuffer item(const char* name, const char* group, const char* note = "")
{
    RecordBuffer r;
    r.clear(itemsDef());
    r.fields[0] = fitted(T(name), 20);
    r.fields[1] = fitted(T(group), 20);
    r.fields[2] = fitted(T(note), 10);
    return r;
}

// The records, by id:
//   1 beta/P1  2 Alpha/P1  3 gamma/P2  4 alpha/P2  5 ALPHA/P3  6 delta/P1  7 (blank)/P2
// NAMEKEY order:  7, 2 4 5 (ALPHA by id), 1, 6, 3
// GROUPKEY order: (P1: 2 1 6) (P2: 7 4 3) (P3: 5)
struct Fixture {
    // The order of these pairs gives the ids, from 1 for beta to 7 for the blank name. Moving or
    // inserting a pair changes the ids and requests expected throughout the tests.
    Fixture()
    {
        for (const auto& [name, group] : {std::pair{"beta", "P1"},
                                          {"Alpha", "P1"},
                                          {"gamma", "P2"},
                                          {"alpha", "P2"},
                                          {"ALPHA", "P3"},
                                          {"delta", "P1"},
                                          {"", "P2"}})
            table.store(item(name, group));
        TableError e;
        table.open(e);
        rec.clear(itemsDef());
        // Opening is logged too, so the log is emptied here for the first requests() to show just
        // what the test itself caused.
        table.log.clear();
    }
    // The requests made of the engine since the last call, "; "-joined.
    QString requests()
    {
        // Reading the log also empties it. Tests therefore call this once with the result ignored,
        // to drop what their preparation asked for, and once more to compare.
        QStringList out;
        for (const auto& line : table.log)
            out << QString::fromStdString(line);
        table.log.clear();
        return out.join(QStringLiteral("; "));
    }
    // The id read, or "-" for a refused read.
    QString step(QChar move)
    {
        // The copy proves that a refused read leaves the caller's record alone: "-" needs both the
        // code RecordNotAvailable and an unchanged buffer, and anything else comes out as "error".
        const RecordBuffer before = rec;
        const int rc = move == 'n' ? table.next(c, rec, err) : table.previous(c, rec, err);
        if (rc == 0)
            return QString::number(c.current);
        return rc == RecordNotAvailable && rec == before ? QStringLiteral("-") : QStringLiteral("error");
    }
    MemoryTable table{itemsDef()};
    TableError err;
    Cursor c;
    RecordBuffer rec;
};

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row, so every
// row starts from a Fixture of its own and no row sees another's writes.
class CursorTableTest : public QObject {
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void readAheadIsSizedByTheReader_data();
    void readAheadIsSizedByTheReader();
    void writesDropTheReadAhead_data();
    void writesDropTheReadAhead();
    void failedRequestLeavesTheCursor_data();
    void failedRequestLeavesTheCursor();
    void rereadThatFindsNoRecord_data();
    void rereadThatFindsNoRecord();
    void refusedWithoutAskingTheEngine_data();
    void refusedWithoutAskingTheEngine();
    void openingAndClosing();
};

// A request reads as key number, direction (+ or -), where to begin, and x the number of rows
// wanted. "from" includes the named place and "after" goes past it. Key values appear in upper
// case, with #id added where the key allows duplicates.
void CursorTableTest::reads_data()
{
    // setup: "start", "key:<name>|<group>", "pos:<id>" (that record's position), "gone:<id>" (the
    // same, the record then deleted). ahead: 0 no read-ahead hint, -1 the hint, n the hint sized
    // to n rows. moves: n next, p previous. ids: the ids read, "-" a read at the end of the key.
    // requests: the page requests the engine saw.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("ahead");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QString>("requests");
    // Records 2, 4 and 5 share the value ALPHA, so the request has to name the id as well: "after
    // ALPHA#2" goes on to 4, where "after ALPHA" alone could not tell them apart. Record 7 has a
    // blank name, which leaves just "#7".
    QTest::newRow("start, equal values by id") << NameKey << "start" << 0 << "nnn"
                                               << "7 2 4"
                                               << "0+ start x1; 0+ after #7 x1; 0+ after ALPHA#2 x1";
    // The same start serves both directions: a first step backwards begins at the end of the key,
    // with 5 in P3 and then 3 in P2. Here the values alone identify a record, so no id is sent.
    QTest::newRow("start of a key without duplicates") << GroupKey << "start" << 0 << "pp"
                                                       << "5 3"
                                                       << "1- start x1; 1- after P3,ALPHA x1";
    // The value is matched without regard to case. Going backwards from it meets the last of the
    // equal values first: 5, then 4.
    QTest::newRow("key value, previous") << NameKey << "key:aLpHa|" << 0 << "pp"
                                         << "5 4"
                                         << "0- from ALPHA x1; 0- after ALPHA#5 x1";
    // A read that finds nothing does not move the cursor. The step back still asks "from ZZZ", not
    // "after" something, and gets 3, the last record in name order.
    QTest::newRow("key value past the end") << NameKey << "key:zzz|" << -1 << "np"
                                            << "- 3"
                                            << "0+ from ZZZ x24; 0- from ZZZ x24";
    // Placing at a position makes its own record the first one read, hence "from ALPHA#4". Once it
    // is read, stepping back excludes it and gives 2.
    QTest::newRow("position, its record first") << NameKey << "pos:4" << 0 << "np"
                                                << "4 2"
                                                << "0+ from ALPHA#4 x1; 0- after ALPHA#4 x1";
    // The record of the position comes first backwards as well, and its values without an id are
    // enough to find it.
    QTest::newRow("position in a key without duplicates") << GroupKey << "pos:1" << 0 << "p"
                                                          << "1"
                                                          << "1- from P1,BETA x1";
    // A position outlives its record: "from ALPHA#4" finds 4 gone and lands on the next in order,
    // 5. Going back from there skips the gap and gives 2.
    QTest::newRow("position of a deleted record") << NameKey << "gone:4" << 0 << "np"
                                                  << "5 2"
                                                  << "0+ from ALPHA#4 x1; 0- after ALPHA#5 x1";
    // The one request for 24 rows brings all seven records, so the later three reads are served
    // without asking again.
    QTest::newRow("read-ahead: one request") << NameKey << "start" << -1 << "nnnn"
                                             << "7 2 4 5"
                                             << "0+ start x24";
    // The first answer holds 7 rows of the 24 asked for, yet the cursor does not take a short
    // answer for the end. The eighth read asks again after record 3 and learns from the empty
    // answer that the key is finished.
    QTest::newRow("read-ahead to the end") << NameKey << "start" << -1 << "nnnnnnnn"
                                           << "7 2 4 5 1 6 3 -"
                                           << "0+ start x24; 0+ after GAMMA#3 x24";
    // Three rows fill the first request (2 1 6); the fourth read continues after the last of them,
    // P1,DELTA, and brings 7 4 3, of which two are read.
    QTest::newRow("read-ahead sized by the reader") << GroupKey << "start" << 3 << "nnnnn"
                                                    << "2 1 6 7 4"
                                                    << "1+ start x3; 1+ after P1,DELTA x3";
    // The first request fetched 7, 2 and 4, but 2 was the last one read. Turning round has to
    // discard 4 and go back from 2; going back from the last row fetched would give 2 a second
    // time.
    QTest::newRow("read-ahead turning round") << NameKey << "start" << 3 << "nnp"
                                              << "7 2 7"
                                              << "0+ start x3; 0- after ALPHA#2 x3";
}

void CursorTableTest::reads()
{
    QFETCH(int, key);
    QFETCH(QString, setup);
    QFETCH(int, ahead);
    QFETCH(QString, moves);
    QFETCH(QString, ids);
    QFETCH(QString, requests);
    Fixture f;
    // "start" has no colon and gives an empty arg. "key:aLpHa|" gives the name aLpHa and an empty
    // group.
    const QString how = setup.section(':', 0, 0);
    const QString arg = setup.section(':', 1);
    if (how == "start") {
        QCOMPARE(f.table.setStart(f.c, key, f.err), 0);
    } else if (how == "key") {
        f.rec = item(qPrintable(arg.section('|', 0, 0)), qPrintable(arg.section('|', 1)));
        QCOMPARE(f.table.setAtKey(f.c, key, f.rec, f.err), 0);
    } else {
        // A position text is the key number, a semicolon and the record id, so this makes the
        // wanted record current by its id. position() then describes it in the key under test.
        QCOMPARE(f.table.reget(f.c, "0;" + arg.toStdString(), f.rec, f.err), 0);
        const Position pos = f.table.position(f.c, key, f.rec);
        // The position is taken before the record goes, because the row tests a position that was
        // good when it was made.
        if (how == "gone")
            f.table.records.erase(arg.toLongLong());
        QCOMPARE(f.table.setAtPosition(f.c, key, pos, f.err), 0);
    }
    // An ahead of -1 gives just the hint and leaves the batch at the cursor's own size; 3 gives
    // both options, the size first.
    if (ahead > 0)
        f.table.option(f.c, "READAHEAD=" + std::to_string(ahead));
    if (ahead != 0)
        f.table.option(f.c, "QUICKSCAN=on");
    // Drops the requests of the setup, such as the re-read that fetched the position's record, so
    // that the comparison below covers the moves alone.
    f.requests();
    QStringList got;
    for (QChar m : moves)
        got << f.step(m);
    QCOMPARE(got.join(' '), ids);
    QCOMPARE(f.requests(), requests);
}

// The size and the hint are separate options. A size has no effect until the hint is on, and the
// rows check the order, spelling and limits of both.
void CursorTableTest::readAheadIsSizedByTheReader_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("request");
    QTest::newRow("the cursor's batch") << QStringList{"QUICKSCAN=on"} << "0+ start x24";
    QTest::newRow("a page of five") << QStringList{"READAHEAD=5", "QUICKSCAN=on"} << "0+ start x5";
    // Case and blanks in an option do not matter, and a size given after the hint still takes
    // effect.
    QTest::newRow("sized after the hint, spaced") << QStringList{"QUICKSCAN=on", "read ahead = 7"} << "0+ start x7";
    // A size above the limit is cut to 1000 rather than refused.
    QTest::newRow("no more than a page can want") << QStringList{"READAHEAD=5000", "QUICKSCAN=on"} << "0+ start x1000";
    // Switching the hint off resets the size too: the 5 is gone when the hint returns, and the
    // batch is 24 again.
    QTest::newRow("off forgets the size")
        << QStringList{"READAHEAD=5", "QUICKSCAN=on", "QUICKSCAN=off", "QUICKSCAN=on"} << "0+ start x24";
    QTest::newRow("no size without the hint") << QStringList{"READAHEAD=5"} << "0+ start x1";
    QTest::newRow("hint off") << QStringList{"QUICKSCAN=on", "quickscan=off"} << "0+ start x1";
    // An option the table does not know changes nothing about the read-ahead already set.
    QTest::newRow("another option") << QStringList{"QUICKSCAN=on", "FASTER=yes"} << "0+ start x24";
    // Zero, a negative number, trailing text and a missing number are not taken as sizes, so the
    // hint falls back to 24 rows.
    for (const char* bad : {"READAHEAD=0", "READAHEAD=-4", "READAHEAD=5x", "READAHEAD="})
        QTest::newRow(bad) << QStringList{bad, "QUICKSCAN=on"} << "0+ start x24";
}

void CursorTableTest::readAheadIsSizedByTheReader()
{
    QFETCH(QStringList, options);
    QFETCH(QString, request);
    Fixture f;
    for (const QString& o : options)
        f.table.option(f.c, o.toStdString());
    // Placing the cursor keeps the options given before it and asks nothing of the engine. The
    // single request in the log comes from the read that follows.
    QCOMPARE(f.table.setStart(f.c, NameKey, f.err), 0);
    QCOMPARE(f.step('n'), QStringLiteral("7"));
    QCOMPARE(f.requests(), request);
}

void CursorTableTest::writesDropTheReadAhead_data()
{
    // What another window of this station does while a reader holds records fetched ahead (the
    // next of them id 2); then the reader's next read.
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("read"); // id and note
    QTest::newRow("changes the next record") << "put"
                                             << "2 changed";
    // The new record gets id 8 and its name, "a", sorts between the blank name and ALPHA. The
    // trailing space in the expected text is the separator before an empty note.
    QTest::newRow("adds one before it") << "add"
                                        << "8 ";
    QTest::newRow("deletes it") << "erase"
                                << "4 ";
    // The rolled-back record must not be read, so 2 is next again, but the rows fetched ahead are
    // dropped all the same.
    QTest::newRow("adds one, rolled back") << "rollback"
                                           << "2 ";
}

void CursorTableTest::writesDropTheReadAhead()
{
    QFETCH(QString, write);
    QFETCH(QString, read);
    Fixture f;
    f.table.option(f.c, "QUICKSCAN=on");
    QCOMPARE(f.table.setStart(f.c, NameKey, f.err), 0);
    // This read fetches up to 24 rows, which brings all seven records. Rows 2, 4, 5, 1, 6 and 3
    // now wait in the cursor, and record 2 would be returned stale if a write did not drop them.
    QCOMPARE(f.step('n'), QStringLiteral("7"));
    // A second cursor on the same table does the writing, so the reader's cursor takes no part in
    // the change it has to notice.
    Cursor writer;
    RecordBuffer other;
    QCOMPARE(f.table.reget(writer, "0;2", other, f.err), 0);
    if (write == "put") {
        other.fields[2] = fitted(T("changed"), 10);
        QCOMPARE(f.table.put(writer, other, f.err), 0);
    } else if (write == "erase") {
        QCOMPARE(f.table.erase(writer, f.err), 0);
    } else {
        const bool undo = write == "rollback";
        // The transaction has to be open before the add, or there would be nothing to roll back.
        if (undo)
            QCOMPARE(f.table.begin(2, f.err), 0);
        QCOMPARE(f.table.add(writer, item("a", "P9"), f.err), 0); // sorts before ALPHA
        if (undo)
            QCOMPARE(f.table.rollback(f.err), 0);
    }
    f.requests();
    const QString id = f.step('n');
    QCOMPARE(id + " " + QString::fromStdU32String(trimmed(f.rec.fields[2])), read);
    // The reader goes on after the last record it read, 7, and keeps its batch size of 24.
    QCOMPARE(f.requests(), QStringLiteral("0+ after #7 x24")); // fetched anew
}

void CursorTableTest::failedRequestLeavesTheCursor_data()
{
    QTest::addColumn<QString>("operation");
    // Each name is both the row's tag and the operation the test picks by comparing text, so a new
    // one needs a branch there as well.
    for (const char* op : {"next", "previous", "getByKey", "reget", "regetExact", "put", "erase", "isDuplicate"})
        QTest::newRow(op) << QString::fromLatin1(op);
}

// A request the engine could not serve (a lock waited for in vain, a lost server) changes nothing
// of the cursor: the record stays current under its position, so a retry finds it, and reading on
// continues from where the cursor stood.
void CursorTableTest::failedRequestLeavesTheCursor()
{
    QFETCH(QString, operation);
    Fixture f;
    // The leading 1 makes the group key the cursor's order, which the last step of this test
    // relies on.
    QCOMPARE(f.table.reget(f.c, "1;2", f.rec, f.err), 0); // Alpha/P1, in the group key
    const Position pos = f.table.position(f.c, GroupKey, f.rec);
    const RecordBuffer kept = f.rec;
    RecordBuffer edited = f.rec;
    edited.fields[2] = fitted(T("edited"), 10);
    // A full copy of the stored records, to show that a failed put or erase wrote nothing.
    const auto stored = f.table.records;
    f.table.failing = true;
    // Stays -1 if no branch sets it. isDuplicate answers with a bool, so its failure is a false
    // answer with the code left in err; a true answer would leave -1 here and fail the comparison.
    int rc = -1;
    if (operation == "next")
        rc = f.table.next(f.c, f.rec, f.err);
    else if (operation == "previous")
        rc = f.table.previous(f.c, f.rec, f.err);
    else if (operation == "getByKey")
        rc = f.table.getByKey(f.c, NameKey, f.rec, f.err);
    else if (operation == "reget")
        rc = f.table.reget(f.c, pos, f.rec, f.err);
    else if (operation == "regetExact")
        rc = f.table.regetExact(f.c, pos, f.rec, f.err);
    else if (operation == "put")
        rc = f.table.put(f.c, edited, f.err);
    else if (operation == "erase")
        rc = f.table.erase(f.c, f.err);
    else if (!f.table.isDuplicate(f.c, NameKey, f.rec, f.err))
        rc = f.err.code;
    QCOMPARE(rc, int(DriverFailure));
    QCOMPARE(f.err.fault, Fault::Busy);
    QVERIFY(f.rec == kept);
    QCOMPARE(f.c.current, std::int64_t(2));
    // The position is built again from the cursor and the buffer, so it is equal only if neither
    // of them moved.
    QCOMPARE(f.table.position(f.c, GroupKey, f.rec), pos);
    QVERIFY(f.table.records == stored);

    f.table.failing = false;
    // In the group key 1 (beta) follows 2; in the name key it would be 4. The answer 1 thus also
    // shows that the failed getByKey on the name key did not switch the cursor's order.
    QCOMPARE(f.step('n'), QStringLiteral("1")); // after Alpha/P1 in the group key
}

// An empty position in a row stands for the one taken from record 2. A current of 0 means that no
// record is current.
void CursorTableTest::rereadThatFindsNoRecord_data()
{
    // position: of record 2 (Alpha/P1, name key), or as given. change: what another station did
    // to record 2 first. current: the current record afterwards. engine: the request it saw.
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("engine");
    QTest::newRow("found") << ""
                           << "" << false << false << 0 << 2 << "record 2";
    QTest::newRow("found, exactly") << ""
                                    << "" << true << false << 0 << 2 << "record 2";
    // Inside a transaction the same re-read asks the engine to lock the record, which shows as
    // "locked" in the request.
    QTest::newRow("found and held inside a transaction") << ""
                                                         << "" << false << true << 0 << 2 << "record 2 locked";
    // reget goes by the record id, so a record whose name has changed since is still found.
    QTest::newRow("other key values") << ""
                                      << "renamed" << false << false << 0 << 2 << "record 2";
    // regetExact also wants the key values of the position. The engine does find record 2, but its
    // name is no longer Alpha, so the answer is the same as for a deleted record.
    QTest::newRow("other key values, exactly")
        << ""
        << "renamed" << true << false << int(RecordNotAvailable) << 0 << "record 2";
    QTest::newRow("deleted") << ""
                             << "deleted" << false << false << int(RecordNotAvailable) << 0 << "record 2";
    // This text is well formed, so the engine is asked; compare the malformed ones below, which
    // are refused before any request.
    QTest::newRow("never existed") << "0;99"
                                   << "" << false << false << int(RecordNotAvailable) << 0 << "record 99";
    // In turn: nothing, blanks, a key that is no number, a negative id, and key 7 where the table
    // has just 0 and 1.
    for (const char* bad : {"", "   ", "x;1", "0;-3", "7;2"})
        QTest::newRow(qPrintable(QStringLiteral("malformed '%1'").arg(bad)))
            << bad << "" << false << false << int(RecordNotAvailable) << 0 << "";
}

// A re-read that found no such record leaves none current, so that no write lands on the record
// read before.
void CursorTableTest::rereadThatFindsNoRecord()
{
    QFETCH(QString, position);
    QFETCH(QString, change);
    QFETCH(bool, exact);
    QFETCH(bool, transaction);
    QFETCH(int, result);
    QFETCH(int, current);
    QFETCH(QString, engine);
    Fixture f;
    QCOMPARE(f.table.reget(f.c, "0;4", f.rec, f.err), 0);
    Cursor c;
    RecordBuffer rec;
    QCOMPARE(f.table.reget(c, "0;2", rec, f.err), 0);
    Position pos = f.table.position(c, NameKey, rec);
    // The row "malformed ''" has an empty position too, but means it literally, so it is
    // recognised by its tag. Renaming that tag would silently turn it into a test of record 2.
    if (!position.isEmpty() || QTest::currentDataTag() == QLatin1String("malformed ''"))
        pos = position.toStdString();
    // The stored records are changed directly, past the table and its cursors, so nothing tells
    // the cursor about it, as when another station writes.
    if (change == "renamed")
        f.table.records[2].fields[0] = fitted(T("Other"), 20);
    if (change == "deleted")
        f.table.records.erase(2);
    if (transaction)
        QCOMPARE(f.table.begin(2, f.err), 0);
    // Emptied after the transaction begins, so that the log holds the request of the re-read
    // alone.
    f.requests();
    const RecordBuffer kept = rec;
    QCOMPARE(exact ? f.table.regetExact(c, pos, rec, f.err) : f.table.reget(c, pos, rec, f.err), result);
    QCOMPARE(c.current, std::int64_t(current));
    QCOMPARE(f.requests(), engine);
    // A re-read without a result must leave the caller's buffer as it was, although the cursor has
    // lost its current record.
    if (result != 0)
        QVERIFY(rec == kept);
}

void CursorTableTest::refusedWithoutAskingTheEngine_data()
{
    // state: "closed" table, "forgotten" current record, "erased" current record. operation and
    // the code it answers; the engine is never asked.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("result");
    for (const char* op : {"setStart", "next", "reget", "add", "put", "erase", "begin", "commit", "rollback"})
        QTest::newRow(qPrintable(QStringLiteral("closed, %1").arg(op))) << "closed" << op << int(DriverFailure);
    // put and erase work on the cursor's current record, so both are refused whether that record
    // was forgotten or has just been erased.
    for (const char* state : {"forgotten", "erased"})
        for (const char* op : {"put", "erase"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(state, op)))
                << state << op << int(RecordNotAvailable);
    // The keys are 0 and 1, so 2 is the first number past the end, and the -1 further down is the
    // one before the start.
    QTest::newRow("no such key, setStart") << ""
                                           << "setStart 2" << int(DriverFailure);
    QTest::newRow("no such key, setAtKey") << ""
                                           << "setAtKey 2" << int(DriverFailure);
    QTest::newRow("no such key, getByKey") << ""
                                           << "getByKey -1" << int(DriverFailure);
    // A position belongs to the key it was made in. One from the group key is refused in the name
    // key as a record not available, unlike a key number that does not exist.
    QTest::newRow("position of another key") << ""
                                             << "setAtPosition" << int(RecordNotAvailable);
    QTest::newRow("value longer than its field") << ""
                                                 << "add long" << int(DriverFailure);
}

void CursorTableTest::refusedWithoutAskingTheEngine()
{
    QFETCH(QString, state);
    QFETCH(QString, operation);
    QFETCH(int, result);
    Fixture f;
    // Record 2 is made current first, so that a refusal comes from the state or the argument under
    // test and not from a cursor that never had a record.
    QCOMPARE(f.table.reget(f.c, "0;2", f.rec, f.err), 0);
    if (state == "closed")
        f.table.close();
    if (state == "forgotten")
        f.table.forget(f.c);
    if (state == "erased")
        QCOMPARE(f.table.erase(f.c, f.err), 0);
    // Forgets what the re-read, the close or the erase asked of the engine; after this the log has
    // to stay empty.
    f.requests();
    const QString op = operation.section(' ', 0, 0);
    // The key number follows the operation's name, as in "setStart 2". Without a number toInt
    // gives 0, the name key.
    const int key = operation.section(' ', 1).toInt();
    int rc = -1;
    if (op == "setStart")
        rc = f.table.setStart(f.c, key, f.err);
    else if (op == "setAtKey")
        rc = f.table.setAtKey(f.c, key, f.rec, f.err);
    else if (op == "getByKey")
        rc = f.table.getByKey(f.c, key, f.rec, f.err);
    else if (op == "setAtPosition")
        rc = f.table.setAtPosition(f.c, NameKey, f.table.position(f.c, GroupKey, f.rec), f.err);
    else if (op == "next")
        rc = f.table.next(f.c, f.rec, f.err);
    else if (op == "reget")
        rc = f.table.reget(f.c, "0;2", f.rec, f.err);
    else if (op == "add" && operation.endsWith(QLatin1String("long"))) {
        // The name is set after item(), which would have fitted it to 20 characters and so hidden
        // the excess.
        RecordBuffer r = item("", "P1");
        r.fields[0] = T("ABCDEFGHIJKLMNOPQRSTU"); // 21 characters in a field of 20
        rc = f.table.add(f.c, r, f.err);
    } else if (op == "add")
        rc = f.table.add(f.c, item("new", "P1"), f.err);
    else if (op == "put")
        rc = f.table.put(f.c, f.rec, f.err);
    else if (op == "erase")
        rc = f.table.erase(f.c, f.err);
    else if (op == "begin")
        rc = f.table.begin(2, f.err);
    else if (op == "commit")
        rc = f.table.commit(f.err);
    else if (op == "rollback")
        rc = f.table.rollback(f.err);
    QCOMPARE(rc, result);
    QCOMPARE(f.err.code, result);
    // A failure has to explain itself in text. RecordNotAvailable may come without one, as it is
    // also the ordinary answer at the end of a key.
    QVERIFY(!f.err.text.empty() || result == RecordNotAvailable);
    QCOMPARE(f.requests(), QString());
}

void CursorTableTest::openingAndClosing()
{
    // A table of its own, because the one in Fixture is already open when a test gets it.
    MemoryTable table(itemsDef());
    TableError err;
    // An open the engine refuses leaves the table closed.
    table.failing = true;
    QCOMPARE(table.open(err), int(DriverFailure));
    QVERIFY(!table.isOpen());
    table.failing = false;
    // The refused open left nothing behind that stands in the way of a second try.
    QCOMPARE(table.open(err), 0);
    QVERIFY(table.isOpen());
    // Open, it is not opened, made or repaired again.
    QCOMPARE(table.open(err), int(AlreadyOpen));
    QCOMPARE(table.create(err), int(AlreadyOpen));
    QCOMPARE(table.rebuildKeys(err), int(AlreadyOpen));
    QCOMPARE(err.code, int(AlreadyOpen));
    table.close();
    // Closing twice is allowed, and the second call does not reach the engine: the log below has a
    // single "close".
    table.close();
    QVERIFY(!table.isOpen());
    QCOMPARE(table.create(err), 0);
    // create leaves the table closed; otherwise this call would answer AlreadyOpen.
    QCOMPARE(table.rebuildKeys(err), 0);
    // The first "open" is the refused one, which did reach the engine. The three calls answered
    // with AlreadyOpen are missing because they were turned away before it.
    const std::vector<std::string> expected{"open", "open", "close", "create", "rebuild"};
    QVERIFY(table.log == expected);
}

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// here, after the definition.
QB_TEST(CursorTableTest)
#include "tst_cursor_table.moc"
