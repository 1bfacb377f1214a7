// The keyed-table drivers, SQLite's and PostgreSQL's, through one table of cases: cursor
// semantics, keys, writes, transactions, errors of open, repairs; and what is each engine's own
// (query plans, locks, files and servers).
#include "store/keyed_table.h"
#include "store/postgres/pg_table.h"
#include "store/sqlite/sqlite_table.h"
#include "store/text_qstring.h"
#include "support/test_registry.h"
#include "support/test_store.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <thread>

using namespace qb;

namespace {

// A small layout of the same shape as the program's: a single-field key that allows duplicates
// and a two-field (group, name) key that does not.
const TableDef& itemsDef()
{
    // One static object, so each call hands out the same definition by reference for the whole
    // run. The key parts are indexes into the field list: {1, 0} means group first, then name.
    static const TableDef def{"items",
                              "test\\!items",
                              "Items",
                              {{"ITM:NAME", 20}, {"ITM:GROUPNAME", 20}, {"ITM:NOTE", 10}},
                              "ITM:NOTES",
                              30,
                              {KeyDef{"ITM:NAMEKEY", {0}, false}, KeyDef{"ITM:GROUPKEY", {1, 0}, true}}};
    return def;
}
// A second table in the same file.
const TableDef& tableDefOther()
{
    // Serves the check that a damaged file refuses the creation of a further table, not only work
    // on the damaged one.
    static const TableDef def{
        "others", "test\\!others", "Others", {{"OTH:NAME", 10}}, "", 0, {KeyDef{"OTH:NAMEKEY", {0}, false}}};
    return def;
}

// Indexes into the key list of itemsDef(): reordering the keys there changes what these two
// numbers select.
constexpr int NameKey = 0;
constexpr int GroupKey = 1;

// Builds a whole record with its fields at full width. The memo stays as clear() leaves it, so a
// case that needs one sets it afterwards.
RecordBuffer item(const Text& name, const Text& group, const Text& note = {})
{
    RecordBuffer r;
    r.clear(itemsDef());
    r.fields[0] = fitted(name, 20);
    r.fields[1] = fitted(group, 20);
    r.fields[2] = fitted(note, 10);
    return r;
}

// Runs SQL on a file through a connection of its own, as another program would.
void rawExec(const QString& path, const char* sql)
{
    // A failed QCOMPARE or QVERIFY2 in here marks the test as failed but returns only from this
    // helper; the calling test runs on to its next check.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    // The message belongs to SQLite, so it is copied before it is freed. It stays null when the
    // SQL succeeds, and freeing null does nothing.
    const QString text = msg ? QString::fromUtf8(msg) : QString();
    sqlite3_free(msg);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(text));
}

// The first column of a query's first row, as text ("" when there is none).
QString rawText(const QString& path, const char* sql)
{
    // An open, a prepare or a step that fails also gives "", so a caller that expects an empty
    // result can't tell it from an error. The callers here compare with text that isn't empty, or
    // look for a word in it.
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        // Finalizing comes before closing, as sqlite3_close refuses a connection that still has
        // statements. A null statement from a failed prepare is accepted.
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// The table as earlier versions made it: the same columns and keys, ids that the engine reuses.
void makeEarlierLayout(const QString& path)
{
    // The SQL comes from the driver's own schema, so this layout follows the definition and
    // differs from the current one in the id column alone.
    const sqlite::Schema schema(itemsDef());
    std::string created = schema.createTable("\"items_earlier\"");
    // 14 is the length of " AUTOINCREMENT" with its leading space. Should the schema stop using
    // the word, find() gives npos and erase() throws instead of quietly building the current
    // layout.
    created.erase(created.find(" AUTOINCREMENT"), 14);
    // The copy keeps the ids, as SELECT * carries them over. Clearing sqlite_sequence removes the
    // engine's memory of the highest id given. Dropping the old table drops its indexes too, which
    // is why they are made again after the renaming, and one transaction covers it all.
    std::string sql = "BEGIN; " + created + "; INSERT INTO items_earlier SELECT * FROM items; DROP TABLE items; " +
                      "ALTER TABLE items_earlier RENAME TO items; DELETE FROM sqlite_sequence; ";
    for (const auto& ix : schema.indexes())
        sql += ix.sql + "; ";
    rawExec(path, (sql + "COMMIT").c_str());
}

// Compared before and after an operation to show that a file was left alone. A file that can't be
// opened reads as empty, so a missing file needs a check of its own.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A database of its own on one engine, with the test layout's table in it.
struct Fixture {
    // The initializers depend on the order of the members below: the store must exist before a
    // database is opened on it, and the database before its table is asked for.
    explicit Fixture(Engine e, DatabaseOptions options = DatabaseOptions{200})
        : store(e), db(store.open(options)), table(db->table(itemsDef()))
    {
    }
    // Declared first, so it is destroyed last: the cursor and the connection are gone before the
    // store is.
    qbtest::TestStore store;
    QString path = store.path();
    std::unique_ptr<Database> db;
    KeyedTable& table;
    TableError err;
    Cursor cursor;

    // Stops at the first step that fails, and err then tells of that step.
    bool createOpen() { return table.create(err) == 0 && table.open(err) == 0; }
    // Returns the new record's id, or 0 when the add failed, which no record has as the ids start
    // at 1. The cursor is local, so the fixture's own cursor doesn't move.
    std::int64_t add(const char* name, const char* group)
    {
        Cursor c;
        if (table.add(c, item(fromUtf8(name), fromUtf8(group)), err) != 0)
            return 0;
        return c.current;
    }
    // Another station on the same database.
    std::unique_ptr<Database> other(DatabaseOptions options = {}) const { return store.open(options); }
};

// A fixture on the engine under test, or the test fails saying why there is none.
#define FIXTURE(f, ...)                                                                                                \
    Fixture f(engine_ __VA_OPT__(, ) __VA_ARGS__);                                                                     \
    QVERIFY2(f.store.ready(), qPrintable(f.store.problem()))

// The records every cursor case reads, by id:
//   1 beta/P1  2 Alpha/P1  3 gamma/P2  4 alpha/P2  5 ALPHA/P3  6 delta/P1  7 (blank)/P2
// NAMEKEY order:  7, 2 4 5 (ALPHA in id order), 1, 6, 3
// GROUPKEY order: (P1: 2 1 6) (P2: 7 4 3) (P3: 5)
void fill(Fixture& f)
{
    // The ids come from the order of these rows, and the expected lists of many cases are written
    // in those ids. A row inserted or moved here changes them all.
    const char* rows[][2] = {{"beta", "P1"},  {"Alpha", "P1"}, {"gamma", "P2"}, {"alpha", "P2"},
                             {"ALPHA", "P3"}, {"delta", "P1"}, {"", "P2"}};
    for (auto& r : rows)
        QVERIFY(f.add(r[0], r[1]) != 0);
}

// "low" and "high" stand for the lowest and highest possible values of a field.
Text fieldValue(const QString& s, int width)
{
    // U+0000 sorts below and U+10FFFF above other characters, so a field filled with one of them
    // marks the start or the end of a range under the key parts before it.
    if (s == "low")
        return Text(static_cast<size_t>(width), U'\0');
    if (s == "high")
        return Text(static_cast<size_t>(width), char32_t(0x10FFFF));
    return fitted(fromQString(s), width);
}

} // namespace

// The cases that both engines must pass alike. Qt Test runs inherited private slots too, so each
// subclass below runs all of these on its engine along with its own. A slot ending in _data fills
// the rows for the slot of the same name without the ending.
class DriverTest : public QObject {
    Q_OBJECT
public:
    explicit DriverTest(Engine engine) : engine_(engine) {}

protected:
    const Engine engine_;
    // Rows fetched per query while the read-ahead hint is on.
    int readAheadRows() const
    {
        // Tests size their tables in multiples of this, so they still cross a batch boundary when
        // a driver's constant changes.
        return engine_ == Engine::Sqlite ? sqlite::SqliteTable::ReadAheadRows : pg::PgTable::ReadAheadRows;
    }

private slots:
    void cursor_data();
    void cursor();
    void failedReadLeavesBufferAndCursor();
    void readAheadMatchesSingleReads();
    void readAheadSeesWritesOfThisConnection();
    void uniqueKeysIgnoreCase_data();
    void uniqueKeysIgnoreCase();
    void isDuplicate_data();
    void isDuplicate();
    void fieldsComeBackWhole();
    void longerValueIsRefused();
    void regetFindsStoredRecordAfterKeyEdit();
    void putWritesTheWholeChange_data();
    void putWritesTheWholeChange();
    void rollbackDropsReadAhead();
    void writesNeedACurrentRecord();
    void writesToARecordDeletedElsewhereFail();
    void transactions();
    void rebuildRepairsKeys_data();
    void rebuildRepairsKeys();
    void errorStateFollowsEveryOperation();
    void positionsSurviveOddValues_data();
    void positionsSurviveOddValues();
    void idsAreNeverReused();
    void exactRereadNeedsTheKeyValues();
    void failedRereadKeepsTheRecord_data();
    void failedRereadKeepsTheRecord();
};

// The expected ids follow from the two key orders written above fill(). A read that succeeds adds
// an id and a refused one adds "-", so expected has as many entries as moves has letters.
void DriverTest::cursor_data()
{
    // setup: "start", "key:<name>|<group>", "pos:<id>" (the position of that record, read first),
    // "gone:<id>" (the same, then that record is deleted). moves: n next, p previous.
    // expected: the ids read, "-" a refused read (33).
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("expected");

    // Eight reads over seven records: the eighth shows that the end of the key is a refusal and
    // not a wrap to the start.
    QTest::newRow("start next, duplicates in id order") << NameKey << "start"
                                                        << "nnnnnnnn"
                                                        << "7 2 4 5 1 6 3 -";
    // From the start position, previous begins at the end of the key, and duplicates come in
    // falling id order: the exact mirror of the row above.
    QTest::newRow("start previous") << NameKey << "start"
                                    << "pppppppp"
                                    << "3 6 1 5 4 2 7 -";
    QTest::newRow("start two-field key") << GroupKey << "start"
                                         << "nnnnnnnn"
                                         << "2 1 6 7 4 3 5 -";
    // Three records fold to ALPHA. Going forward, the read begins at the first of them, id 2.
    QTest::newRow("key equal, next") << NameKey << "key:alpha|"
                                     << "nnn"
                                     << "2 4 5";
    // Going backward from the same key the read begins at the last equal record, id 5, so both
    // directions include the records that equal the key.
    QTest::newRow("key equal, previous") << NameKey << "key:aLpHa|"
                                         << "pppp"
                                         << "5 4 2 7";
    // No record is named "b". It falls after ALPHA and before BETA, so next gives 1 and previous,
    // in the following row, gives 5.
    QTest::newRow("key between, next") << NameKey << "key:b|"
                                       << "nn"
                                       << "1 6";
    QTest::newRow("key between, previous") << NameKey << "key:b|"
                                           << "pp"
                                           << "5 4";
    // Being placed beyond the last record is no error in itself: only the read that finds nothing
    // is refused, and a read the other way still works.
    QTest::newRow("key past the end, next") << NameKey << "key:zzz|"
                                            << "n"
                                            << "-";
    QTest::newRow("key past the end, previous") << NameKey << "key:zzz|"
                                                << "p"
                                                << "3";
    // A blank value is a real key value: record 7 holds it and is the first in the key, so the
    // second previous is refused.
    QTest::newRow("key blank, previous") << NameKey << "key:|"
                                         << "pp"
                                         << "7 -";
    // The lowest name in P2 stands before the blank one, so 7 comes first. The fourth read runs on
    // into P3: the cursor doesn't stop at the end of a group, so whoever reads a range must
    // compare the group.
    QTest::newRow("range start includes blank item") << GroupKey << "key:low|P2"
                                                     << "nnnn"
                                                     << "7 4 3 5";
    // The mirror of the row above: from the highest name in P2 it reads 3 4 7 and then crosses
    // into P1 at 6.
    QTest::newRow("range end, previous") << GroupKey << "key:high|P2"
                                         << "pppp"
                                         << "3 4 7 6";
    // No record has the group P0, so the read lands on the first record of the next group, id 2 in
    // P1.
    QTest::newRow("range of missing group") << GroupKey << "key:low|P0"
                                            << "n"
                                            << "2";
    // A position is inclusive: the first read in either direction gives the record itself, and
    // later reads go on from there.
    QTest::newRow("position, next returns it") << NameKey << "pos:4"
                                               << "nnn"
                                               << "4 5 1";
    QTest::newRow("position, previous returns it") << NameKey << "pos:4"
                                                   << "ppp"
                                                   << "4 2 7";
    QTest::newRow("position two-field key") << GroupKey << "pos:1"
                                            << "nnn"
                                            << "1 6 7";
    // The position carries the key values as well as the id, so its place can be found without the
    // record: after ALPHA with id 4 comes 5, and before it 2.
    QTest::newRow("deleted position, next") << NameKey << "gone:4"
                                            << "nn"
                                            << "5 1";
    QTest::newRow("deleted position, previous") << NameKey << "gone:4"
                                                << "pp"
                                                << "2 7";
    // Record 3 is the last by name. With it gone nothing follows its place, and after that refusal
    // previous still finds 6.
    QTest::newRow("deleted last record, next") << NameKey << "gone:3"
                                               << "np"
                                               << "- 6";
    // After reads the cursor stands on a record, not between two. Turning round on 4 gives 2, not
    // 4 again, unlike the first read after a position.
    QTest::newRow("turning round on a record") << NameKey << "start"
                                               << "nnnp"
                                               << "7 2 4 2";
    // The refused second read leaves the cursor on 3, so previous gives 6. Had it moved past the
    // end, previous would give 3 again.
    QTest::newRow("end of key keeps the cursor") << NameKey << "key:gamma|"
                                                 << "nnp"
                                                 << "3 - 6";
    // The same at the other end: after 2, the first by group, the refused read stays on 2 and next
    // gives 1.
    QTest::newRow("start of key keeps the cursor") << GroupKey << "start"
                                                   << "ppppppppn"
                                                   << "5 3 4 7 6 1 2 - 1";
}

void DriverTest::cursor()
{
    QFETCH(int, key);
    QFETCH(QString, setup);
    QFETCH(QString, moves);
    QFETCH(QString, expected);
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    RecordBuffer rec;
    rec.clear(itemsDef());
    Cursor& c = f.cursor;
    // Splits at the first colon only: "key:low|P2" gives "key" and "low|P2", and "start" gives an
    // empty argument.
    const QString how = setup.section(':', 0, 0);
    const QString arg = setup.section(':', 1);
    if (how == "start") {
        QCOMPARE(f.table.setStart(c, key, f.err), 0);
    } else if (how == "key") {
        rec.fields[0] = fieldValue(arg.section('|', 0, 0), 20);
        rec.fields[1] = fieldValue(arg.section('|', 1), 20);
        QCOMPARE(f.table.setAtKey(c, key, rec, f.err), 0);
    } else {
        // The record is read first, because position() takes the key values from the buffer and
        // the identity from the cursor. The position is then made anew for the key under test.
        Position pos = "1;" + arg.toStdString();
        QCOMPARE(f.table.reget(c, pos, rec, f.err), 0);
        pos = f.table.position(c, key, rec);
        QVERIFY(!pos.empty());
        // The erase comes after the position was taken and before it is used, so the position
        // names a record that is no longer there.
        if (how == "gone")
            QCOMPARE(f.table.erase(c, f.err), 0);
        QCOMPARE(f.table.setAtPosition(c, key, pos, f.err), 0);
    }
    QStringList got;
    for (QChar m : moves) {
        // Kept for the refused case, in which the buffer must come back exactly as it went in.
        const RecordBuffer before = rec;
        const int rc = m == 'n' ? f.table.next(c, rec, f.err) : f.table.previous(c, rec, f.err);
        if (rc == 0) {
            got << QString::number(c.current);
        } else {
            QCOMPARE(rc, int(RecordNotAvailable));
            QCOMPARE(f.err.code, int(RecordNotAvailable));
            QVERIFY(rec == before);
            got << "-";
        }
    }
    QCOMPARE(got.join(' '), expected);
}

void DriverTest::failedReadLeavesBufferAndCursor()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    RecordBuffer rec;
    rec.clear(itemsDef());
    Cursor& c = f.cursor;
    QCOMPARE(f.table.setStart(c, NameKey, f.err), 0);
    QCOMPARE(f.table.previous(c, rec, f.err), 0); // the last: gamma
    // Taken before the refused read and compared after it: if the cursor had moved or lost its
    // record, the position would differ.
    const Position before = f.table.position(c, NameKey, rec);
    const RecordBuffer kept = rec;
    QCOMPARE(f.table.next(c, rec, f.err), int(RecordNotAvailable));
    QVERIFY(rec == kept);
    QCOMPARE(f.table.position(c, NameKey, rec), before);
    // Reading without any positioning is refused the same way.
    Cursor fresh;
    // A cursor on which no set call was made has no place in a key. Its read gives the ordinary
    // refusal, so callers need no separate case for it.
    RecordBuffer blank;
    blank.clear(itemsDef());
    RecordBuffer untouched = blank;
    QCOMPARE(f.table.next(fresh, blank, f.err), int(RecordNotAvailable));
    QVERIFY(blank == untouched);
}

// Seven names spread over three batches give long runs of duplicates, and inside a run only the id
// tells the driver where to go on with the next batch. A mistake there would skip or repeat
// records. The groups differ, so the unique key accepts them all.
void DriverTest::readAheadMatchesSingleReads()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    // More records than one read-ahead batch, with duplicates spanning a batch boundary.
    for (int i = 0; i < 3 * readAheadRows(); ++i)
        QVERIFY(f.add(QByteArray("N").append(QByteArray::number(i % 7)).constData(),
                      QByteArray("G").append(QByteArray::number(i)).constData()) != 0);
    for (int key : {NameKey, GroupKey}) {
        for (bool forward : {true, false}) {
            // Without the hint, with it, and with it sized to a page smaller than a batch.
            std::vector<std::int64_t> plain, quick, sized;
            // Scan 0 reads without the hint, 1 with the driver's batch and 2 with batches of
            // three. The ids are gathered apart and compared once all three have run.
            for (int scan : {0, 1, 2}) {
                Cursor c;
                RecordBuffer rec;
                rec.clear(itemsDef());
                if (scan == 2)
                    f.table.option(c, "READAHEAD=3");
                f.table.option(c, scan ? "QUICKSCAN=on" : "QUICKSCAN=off");
                QCOMPARE(f.table.setStart(c, key, f.err), 0);
                auto& out = scan == 0 ? plain : scan == 1 ? quick : sized;
                // Ends at the first result that isn't 0, be it the end of the key or an error.
                while ((forward ? f.table.next(c, rec, f.err) : f.table.previous(c, rec, f.err)) == 0)
                    out.push_back(c.current);
            }
            // Guards the two comparisons below: lists cut short by the same error would be equal
            // too.
            QCOMPARE(plain.size(), size_t(3 * readAheadRows()));
            QVERIFY(plain == quick);
            QVERIFY(plain == sized);
        }
    }
}

void DriverTest::readAheadSeesWritesOfThisConnection()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor reader;
    RecordBuffer rec;
    rec.clear(itemsDef());
    // With the hint on, the rows after the first are held in the cursor. The writes below must
    // make those rows stale.
    f.table.option(reader, "QUICKSCAN=on");
    QCOMPARE(f.table.setStart(reader, NameKey, f.err), 0);
    QCOMPARE(f.table.next(reader, rec, f.err), 0); // id 7; the next ALPHAs are fetched ahead

    // Another window of this station changes the next record and adds one that sorts before it.
    Cursor writer;
    RecordBuffer other;
    // Reads the stored record into the buffer first, so the put changes the note alone and keeps
    // the key values.
    QCOMPARE(f.table.reget(writer, "0;2", other, f.err), 0);
    other.fields[2] = fitted(T("changed"), 10);
    QCOMPARE(f.table.put(writer, other, f.err), 0);
    QCOMPARE(f.table.add(writer, item(T("a"), T("P9")), f.err), 0);
    // Copied now, as the id to compare with is wanted after the reader has moved.
    const auto added = writer.current;

    // "a" sorts after the blank name and before "alpha", so it is now the next record. Rows still
    // taken from the earlier fetch would give id 2 here instead.
    QCOMPARE(f.table.next(reader, rec, f.err), 0);
    QCOMPARE(reader.current, added);
    QCOMPARE(f.table.next(reader, rec, f.err), 0);
    QCOMPARE(reader.current, std::int64_t(2));
    QCOMPARE(trimmed(rec.fields[2]), T("changed"));
}

// Each value is name|group. The unique key covers both fields, so a pair clashes only when the two
// agree after folding.
void DriverTest::uniqueKeysIgnoreCase_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("result");
    QTest::newRow("same name, other group") << "Main|P1"
                                            << "Main|P2" << 0;
    QTest::newRow("same name and group") << "Main|P1"
                                         << "Main|P1" << int(DuplicateKey);
    QTest::newRow("case differs in name") << "Main|P1"
                                          << "MAIN|P1" << int(DuplicateKey);
    QTest::newRow("case differs in group") << "Main|Proj"
                                           << "main|PROJ" << int(DuplicateKey);
    // Fields are padded to their width, so spaces at the end can't make two values different.
    QTest::newRow("trailing spaces do not count") << "Main|P1"
                                                  << "Main  |P1 " << int(DuplicateKey);
    // Full upper-casing turns the single letter into two, so both groups fold to the same text.
    // Folding one character at a time would keep the letter and let the second record in.
    QTest::newRow("sharp s upper-cases to SS")
        << QString::fromUtf8("Übersicht|Größe") << QString::fromUtf8("üBERSICHT|GRÖSSE") << int(DuplicateKey);
    QTest::newRow("non-ASCII same letters")
        << QString::fromUtf8("Ärger|Ω") << QString::fromUtf8("äRGER|ω") << int(DuplicateKey);
}

void DriverTest::uniqueKeysIgnoreCase()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, result);
    FIXTURE(f);
    QVERIFY(f.createOpen());
    Cursor c;
    auto make = [](const QString& s) {
        return item(fromQString(s.section('|', 0, 0)), fromQString(s.section('|', 1)));
    };
    QCOMPARE(f.table.add(c, make(first), f.err), 0);
    // Copied before the second add through the same cursor, which on success moves to the new
    // record and on a refusal must stay.
    const auto firstId = c.current;
    QCOMPARE(f.table.add(c, make(second), f.err), result);
    QCOMPARE(f.err.code, result);
    if (result != 0) {
        QCOMPARE(c.current, firstId); // a refused add leaves the current record
        // Changing another record into the same key is refused as well.
        Cursor d;
        // A record with a free key is added and then changed into the taken one, so the refusal is
        // shown for put as well as for add.
        QCOMPARE(f.table.add(d, item(T("Other"), T("Elsewhere")), f.err), 0);
        QCOMPARE(f.table.put(d, make(second), f.err), int(DuplicateKey));
    }
}

// The key is judged by its folded values, and the record that is current in the cursor doesn't
// count against itself.
void DriverTest::isDuplicate_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("current"); // id made current first, "" none
    QTest::addColumn<QString>("value");   // name|group in the buffer
    QTest::addColumn<bool>("duplicate");
    // Record 2 is Alpha/P1, which folds to the same key as alpha/p1. As it is the current record
    // and no other has that key, the answer is no.
    QTest::newRow("own value is no duplicate") << GroupKey << "2"
                                               << "alpha|p1" << false;
    QTest::newRow("other record holds it") << GroupKey << "1"
                                           << "ALPHA|P1" << true;
    // Without a current record nothing is left out, so the same value that was free for record 2
    // is now taken by it.
    QTest::newRow("no current record") << GroupKey << ""
                                       << "alpha|P1" << true;
    QTest::newRow("free value") << GroupKey << ""
                                << "omega|P1" << false;
    // This key allows duplicates, yet the question is answered all the same: records 4 and 5 share
    // the name with 2.
    QTest::newRow("single key, others share it") << NameKey << "2"
                                                 << "alpha|x" << true;
    QTest::newRow("single key, only itself") << NameKey << "1"
                                             << "beta|x" << false;
}

void DriverTest::isDuplicate()
{
    QFETCH(int, key);
    QFETCH(QString, current);
    QFETCH(QString, value);
    QFETCH(bool, duplicate);
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    rec.clear(itemsDef());
    // The re-read makes the record current and fills the buffer; the lines after it then overwrite
    // name and group with the values to ask about.
    if (!current.isEmpty())
        QCOMPARE(f.table.reget(c, "0;" + current.toStdString(), rec, f.err), 0);
    rec.fields[0] = fitted(fromQString(value.section('|', 0, 0)), 20);
    rec.fields[1] = fitted(fromQString(value.section('|', 1)), 20);
    QCOMPARE(f.table.isDuplicate(c, key, rec, f.err), duplicate);
    // A duplicate found is an answer and not an error, so the code is 0 in both cases.
    QCOMPARE(f.err.code, 0);
}

// Writes fields filled to their last character, with letters of one to four UTF-8 bytes and a line
// break in the memo, and reads them back through another cursor.
void DriverTest::fieldsComeBackWhole()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    const Text name = T("ABCDEFGHIJKLMNOPQRST");                          // exactly 20
    const Text group = fromUtf8("Ωmega/日本語/Ärger ü€ 😀 end.........."); // longer than 20: cut below
    // The cut is made here, before the add, as a driver refuses text that is too long.
    RecordBuffer r = item(name, fitted(group, 20), T("0123456789"));
    r.memo = fitted(fromUtf8("Notes: line one\nline two ☃"), 30);
    // fitted() has made the memo 30 long, so index 29 is its last character. Without this the memo
    // would end in padding, and a lost last character wouldn't show.
    r.memo[29] = U'!'; // the memo's last character is kept too
    Cursor c;
    QCOMPARE(f.table.add(c, r, f.err), 0);
    Cursor c2;
    RecordBuffer back;
    QCOMPARE(f.table.setStart(c2, NameKey, f.err), 0);
    QCOMPARE(f.table.next(c2, back, f.err), 0);
    QVERIFY(back == r);
    // Widths count characters and not bytes: the group takes more than 20 bytes in UTF-8 but is
    // still 20 long.
    QCOMPARE(back.fields[1].size(), size_t(20));
    // A field stored short comes back padded to its width.
    RecordBuffer shortOne = item(T("x"), T("y"));
    QCOMPARE(f.table.add(c, shortOne, f.err), 0);
    // c stands on the record just added, so the position names it, and the other cursor reads what
    // the engine stored and not what the buffer held.
    QCOMPARE(f.table.reget(c2, f.table.position(c, NameKey, shortOne), back, f.err), 0);
    QCOMPARE(back.fields[0], fitted(T("x"), 20));
    QCOMPARE(back.memo, Text(30, U' '));
}

// A value that doesn't fit must be refused and not cut, since a cut would lose what the user typed
// without a word.
void DriverTest::longerValueIsRefused()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    RecordBuffer r = item(T("ok"), T("g"));
    r.fields[0] = T("ABCDEFGHIJKLMNOPQRSTU"); // 21 characters in a field of 20
    Cursor c;
    QCOMPARE(f.table.add(c, r, f.err), int(DriverFailure));
    QVERIFY(!f.err.text.empty());
    // Trailing spaces beyond the width are padding, not content.
    r.fields[0] = fitted(T("ABC"), 25);
    // 25 characters, of which 22 are padding: the content fits, so the add succeeds and the value
    // comes back at the width of 20.
    QCOMPARE(f.table.add(c, r, f.err), 0);
    RecordBuffer back;
    QCOMPARE(f.table.reget(c, f.table.position(c, NameKey, r), back, f.err), 0);
    QCOMPARE(back.fields[0], fitted(T("ABC"), 20));
    // 31 characters in a memo of 30. The memo has its own width, and put must check it just as add
    // checks a field.
    r.memo = Text(31, U'm');
    QCOMPARE(f.table.put(c, r, f.err), int(DriverFailure));
    // Counts what is stored: the refused add left no record, so only the one named ABC is there.
    QCOMPARE(f.table.setStart(c, NameKey, f.err), 0);
    int n = 0;
    while (f.table.next(c, back, f.err) == 0)
        ++n;
    QCOMPARE(n, 1);
}

void DriverTest::regetFindsStoredRecordAfterKeyEdit()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    QCOMPARE(f.table.setStart(c, NameKey, f.err), 0);
    QCOMPARE(f.table.next(c, rec, f.err), 0);
    QCOMPARE(f.table.next(c, rec, f.err), 0); // id 2, Alpha/P1
    rec.fields[0] = fitted(T("edited"), 20);  // the user typed over the key field
    // Made from a buffer whose name is no longer the stored one. The re-read must go by the id in
    // the position, or it would look for a record named "edited" and find none.
    const Position pos = f.table.position(c, NameKey, rec);
    QCOMPARE(f.table.reget(c, pos, rec, f.err), 0);
    QCOMPARE(c.current, std::int64_t(2));
    QCOMPARE(trimmed(rec.fields[0]), T("Alpha"));
    // The cursor stands on the stored record: reading on continues from it.
    QCOMPARE(f.table.next(c, rec, f.err), 0);
    // After Alpha with id 2 comes 4. Had the cursor kept the typed name, the read would have gone
    // on after "edited" and given 3, gamma.
    QCOMPARE(c.current, std::int64_t(4));
    // Positions of records that never existed or are malformed read nothing.
    for (const Position& bad : {Position("0;99"), Position(""), Position("   "), Position("x;1"), Position("0;-3")}) {
        const RecordBuffer kept = rec;
        // An id that isn't there, an empty text, blanks, a key that is no number and a negative id
        // all end in the ordinary refusal, with the buffer kept.
        QCOMPARE(f.table.reget(c, bad, rec, f.err), int(RecordNotAvailable));
        QVERIFY(rec == kept);
    }
}

// Each row changes another part of the record, so a put that left out unchanged or unkeyed parts
// would show in one of them.
void DriverTest::putWritesTheWholeChange_data()
{
    // The record beta/P1 (id 1) is changed to these values; blank memo unless given.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("memo");
    QTest::newRow("nothing") << "beta"
                             << "P1"
                             << ""
                             << "";
    // The folded key stays BETA while the stored name changes, so the put must neither call it a
    // duplicate of itself nor take it for no change.
    QTest::newRow("case of a key field") << "BETA"
                                         << "P1"
                                         << ""
                                         << "";
    QTest::newRow("first key field") << "omega"
                                     << "P1"
                                     << ""
                                     << "";
    QTest::newRow("second key field") << "beta"
                                      << "P7"
                                      << ""
                                      << "";
    QTest::newRow("outside the keys") << "beta"
                                      << "P1"
                                      << "note"
                                      << "";
    QTest::newRow("memo only") << "beta"
                               << "P1"
                               << ""
                               << "new memo";
    QTest::newRow("everything") << "zulu"
                                << "Q9"
                                << "n"
                                << "m";
}

void DriverTest::putWritesTheWholeChange()
{
    QFETCH(QString, name);
    QFETCH(QString, group);
    QFETCH(QString, note);
    QFETCH(QString, memo);
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    QCOMPARE(f.table.reget(c, "0;1", rec, f.err), 0);
    // Built from nothing and not from the record just read: put takes the buffer as the whole new
    // record, blanks included.
    RecordBuffer changed = item(fromQString(name), fromQString(group), fromQString(note));
    changed.memo = fitted(fromQString(memo), 30);
    QCOMPARE(f.table.put(c, changed, f.err), 0);
    RecordBuffer back;
    Cursor d;
    // Read through a second cursor, so that what is compared comes from the table.
    QCOMPARE(f.table.reget(d, "0;1", back, f.err), 0);
    QVERIFY(back == changed);
    // The folded copies follow the fields, so both keys find the record under its new values only.
    QCOMPARE(f.table.getByKey(d, NameKey, changed, f.err), 0);
    QCOMPARE(d.current, std::int64_t(1));
    QCOMPARE(f.table.getByKey(d, GroupKey, changed, f.err), 0);
    QCOMPARE(d.current, std::int64_t(1));
    // Checked only where the name changes beyond its case. BETA folds to the same key as beta, so
    // there the old key rightly still finds the record.
    if (name.toUpper() != "BETA") {
        RecordBuffer old = item(T("beta"), T("P1"));
        QCOMPARE(f.table.getByKey(d, GroupKey, old, f.err), int(RecordNotAvailable));
    }
    // An open on an open table answers at once with AlreadyOpen. Closing first is what makes the
    // next open look at the stored keys again.
    QCOMPARE(f.table.open(f.err), int(AlreadyOpen));
    f.table.close();
    QCOMPARE(f.table.open(f.err), 0); // the stored keys still pass the check of their definitions
}

void DriverTest::transactions()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    QCOMPARE(f.table.begin(2, f.err), 0);
    QCOMPARE(f.table.reget(c, "0;1", rec, f.err), 0);
    rec.fields[2] = fitted(T("undo me"), 10);
    QCOMPARE(f.table.put(c, rec, f.err), 0);
    // Two writes to the same record, so the roll-back must bring the record back and also undo the
    // note it had before the erase.
    QCOMPARE(f.table.erase(c, f.err), 0);
    QCOMPARE(f.table.rollback(f.err), 0);
    QCOMPARE(f.table.reget(c, "0;1", rec, f.err), 0);
    QVERIFY(isBlank(rec.fields[2]));

    // A roll-back with nothing begun is harmless, and so is a second one.
    QCOMPARE(f.table.rollback(f.err), 0);
    QCOMPARE(f.table.rollback(f.err), 0);
    // Commit and begin pair up.
    QCOMPARE(f.table.commit(f.err), int(DriverFailure));
    // The refused second begin leaves the first transaction under way, and the roll-back below
    // ends it.
    QCOMPARE(f.table.begin(2, f.err), 0);
    QCOMPARE(f.table.begin(2, f.err), int(DriverFailure));
    QCOMPARE(f.table.rollback(f.err), 0);
}

// A row fetched ahead inside a transaction may belong to a record that the roll-back takes away.
// The reader must then drop it and ask again.
void DriverTest::rollbackDropsReadAhead()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor writer, reader;
    RecordBuffer r;
    QCOMPARE(f.table.begin(2, f.err), 0);
    QCOMPARE(f.table.add(writer, item(T("b0"), T("P1")), f.err), 0); // sorts between ALPHA and BETA
    // Without the hint each read would go to the table, and nothing would be held across the
    // roll-back.
    f.table.option(reader, "QUICKSCAN=on");
    QCOMPARE(f.table.setStart(reader, NameKey, f.err), 0);
    for (int i = 0; i < 4; ++i) // blank, then the three ALPHAs; b0 is fetched ahead
        QCOMPARE(f.table.next(reader, r, f.err), 0);
    QCOMPARE(f.table.rollback(f.err), 0);
    QCOMPARE(f.table.next(reader, r, f.err), 0);
    // From the last ALPHA the next stored name is beta. Rows kept from before the roll-back would
    // give b0, which no longer exists.
    QCOMPARE(trimmed(r.fields[0]), T("beta"));
}

void DriverTest::writesNeedACurrentRecord()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    QCOMPARE(f.table.setStart(c, NameKey, f.err), 0);
    QCOMPARE(f.table.next(c, rec, f.err), 0);
    QVERIFY(!f.table.position(c, NameKey, rec).empty());
    // Drops the current record but not the place in the key. Writes and position() need the
    // record; the next read needs only the place.
    f.table.forget(c);
    QVERIFY(f.table.position(c, NameKey, rec).empty());
    QCOMPARE(f.table.put(c, rec, f.err), int(RecordNotAvailable));
    QCOMPARE(f.table.erase(c, f.err), int(RecordNotAvailable));
    // Erasing leaves no current record, and reading on continues after where it stood.
    QCOMPARE(f.table.next(c, rec, f.err), 0);
    // The cursor stood on 7 when it was told to forget, and 2 follows 7 by name.
    QCOMPARE(c.current, std::int64_t(2));
    QCOMPARE(f.table.erase(c, f.err), 0);
    QVERIFY(f.table.position(c, NameKey, rec).empty());
    // A second erase has no record to act on. It must not fall through to the neighbour, which
    // would delete one record too many.
    QCOMPARE(f.table.erase(c, f.err), int(RecordNotAvailable));
    QCOMPARE(f.table.next(c, rec, f.err), 0);
    // Record 2 is gone, yet its place is kept: the next by name is 4.
    QCOMPARE(c.current, std::int64_t(4));
}

// Both stations hold record 3 as current when one deletes it. The other's writes then touch no
// row, and that must be reported and not pass for success.
void DriverTest::writesToARecordDeletedElsewhereFail()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    auto other = f.other();
    KeyedTable& t2 = other->table(itemsDef());
    TableError e2;
    QCOMPARE(t2.open(e2), 0);
    Cursor mine, theirs;
    RecordBuffer a, b;
    QCOMPARE(f.table.reget(mine, "0;3", a, f.err), 0);
    QCOMPARE(t2.reget(theirs, "0;3", b, e2), 0);
    QCOMPARE(t2.erase(theirs, e2), 0);
    // The cursor still has its current record, so the refusal comes from the table and not from
    // the check that a record is current.
    QCOMPARE(f.table.put(mine, a, f.err), int(RecordNotAvailable));
    QCOMPARE(f.table.erase(mine, f.err), int(RecordNotAvailable));
}

// Each row breaks the keys in a way that open must notice, and the rebuild must then bring back
// both orders.
void DriverTest::rebuildRepairsKeys_data()
{
    // What another program did to the table, in the engine's own SQL.
    QTest::addColumn<QString>("damage");
    QTest::newRow("index dropped") << "DROP INDEX items_groupkey";
    // The index keeps its name but covers another column, so a check that looks only for the names
    // would pass it.
    QTest::newRow("index redefined") << "DROP INDEX items_namekey; CREATE INDEX items_namekey ON items (note)";
    if (engine_ == Engine::Sqlite) {
        // Besides the dropped index, the folded copies hold wrong values. Making the index again
        // isn't enough: only copies worked out anew from the fields give the expected order. 'Z'
        // || id differs for each record, so the UPDATE itself breaks no unique key.
        QTest::newRow("folded copies wrong") << "UPDATE items SET k_name = 'Z' || id, k_groupname = ''; "
                                                "DROP INDEX items_groupkey_unique";
    } else {
        QTest::newRow("folded copies wrong") << "DROP INDEX items_groupkey; "
                                                "UPDATE items SET k_name = 'Z' || id, k_groupname = ''";
        // The right columns in the wrong order: still unique, but it can't serve reads by group
        // and then name.
        QTest::newRow("index in another order")
            << "DROP INDEX items_groupkey; CREATE UNIQUE INDEX items_groupkey ON items (k_name, k_groupname)";
        // The keys compare folded text in the "C" collation. An index in another collation may
        // sort the same values otherwise, so it can't be used for those reads.
        QTest::newRow("index in the database's collation")
            << "DROP INDEX items_namekey; CREATE INDEX items_namekey ON items (k_name COLLATE \"default\", id)";
        // Right columns and right order, but it would let duplicates in.
        QTest::newRow("index not unique") << "DROP INDEX items_groupkey; "
                                             "CREATE INDEX items_groupkey ON items (k_groupname, k_name)";
        QTest::newRow("index descending") << "DROP INDEX items_namekey; CREATE INDEX items_namekey ON items "
                                             "(k_name DESC, id)";
        QTest::newRow("index of the id dropped") << "DROP INDEX items_id";
    }
}

void DriverTest::rebuildRepairsKeys()
{
    QFETCH(QString, damage);
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    // Closed first, as an open on an open table would answer AlreadyOpen and check nothing.
    f.table.close();
    // exec() gives the error text, so an empty string means that the damage was done.
    QCOMPARE(f.store.exec(damage), QString());
    QCOMPARE(f.table.open(f.err), int(KeysMustBeRebuilt));
    QCOMPARE(f.table.rebuildKeys(f.err), 0);
    QCOMPARE(f.table.open(f.err), 0);
    // The orders are those of the undamaged table, ids and all: the rebuild repairs the keys
    // without giving any record a new id.
    for (auto [key, order] : {std::pair{NameKey, "7 2 4 5 1 6 3"}, std::pair{GroupKey, "2 1 6 7 4 3 5"}}) {
        Cursor c;
        RecordBuffer rec;
        QCOMPARE(f.table.setStart(c, key, f.err), 0);
        QStringList ids;
        while (f.table.next(c, rec, f.err) == 0)
            ids << QString::number(c.current);
        QCOMPARE(ids.join(' '), QString::fromLatin1(order));
    }
}

void DriverTest::errorStateFollowsEveryOperation()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    QCOMPARE(f.table.setStart(c, NameKey, f.err), 0);
    // From the start position, previous reads the last record, so the next after it must be
    // refused.
    QCOMPARE(f.table.previous(c, rec, f.err), 0);
    QCOMPARE(f.table.next(c, rec, f.err), int(RecordNotAvailable));
    QCOMPARE(f.err.code, int(RecordNotAvailable));
    // The success must clear the code left by the refusal, or a caller that looks only at err
    // would see the old failure.
    QCOMPARE(f.table.previous(c, rec, f.err), 0);
    QCOMPARE(f.err.code, 0);
    // The buffer now holds delta/P1, just read, so adding it again breaks the unique key and
    // leaves an error for the next call to clear.
    QCOMPARE(f.table.add(c, rec, f.err), int(DuplicateKey));
    QVERIFY(!f.table.isDuplicate(c, GroupKey, item(T("new"), T("P1")), f.err));
    QCOMPARE(f.err.code, 0);
    f.table.close();
    // Calling a table that isn't open gives an error the caller can show, and the open after it
    // clears that error again.
    QCOMPARE(f.table.setStart(c, NameKey, f.err), int(DriverFailure)); // a closed table answers
    QCOMPARE(f.table.open(f.err), 0);
    QCOMPARE(f.err.code, 0);
}

// A position is text with separators in it, as in "0;2". These names contain the same characters
// and must not be taken for parts of it.
void DriverTest::positionsSurviveOddValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("separators inside") << "a;1:b;;";
    QTest::newRow("digits and colons") << "12:34;56";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Ärger 日本");
    QTest::newRow("blank") << "";
}

// Two records share the odd name and differ in their group, so the test also shows that the
// position leads to the right one of the two.
void DriverTest::positionsSurviveOddValues()
{
    QFETCH(QString, name);
    FIXTURE(f);
    QVERIFY(f.createOpen());
    Cursor c;
    QCOMPARE(f.table.add(c, item(fromQString(name), T("G")), f.err), 0);
    QCOMPARE(f.table.add(c, item(fromQString(name), T("H")), f.err), 0);
    RecordBuffer rec = item(fromQString(name), T("H"));
    const Position pos = f.table.position(c, GroupKey, rec);
    QVERIFY(pos.size() <= 255);
    // Padded with spaces, as a row keeps it, the position still reads.
    for (const Position& p : {pos, pos + std::string(40, ' ')}) {
        Cursor d;
        RecordBuffer got;
        // After a position, the first previous gives the record itself, H, and the second the one
        // before it, G. A name read wrongly would put the cursor somewhere else.
        QCOMPARE(f.table.setAtPosition(d, GroupKey, p, f.err), 0);
        QCOMPARE(f.table.previous(d, got, f.err), 0);
        QCOMPARE(d.current, c.current);
        QCOMPARE(f.table.previous(d, got, f.err), 0);
        QCOMPARE(trimmed(got.fields[1]), T("G"));
    }
}

// A position names a record by its id. If the id of a deleted record were given again, an old
// position would lead to a stranger.
void DriverTest::idsAreNeverReused()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    QCOMPARE(f.table.reget(c, "0;7", rec, f.err), 0);
    QCOMPARE(f.table.erase(c, f.err), 0);
    // Record 7 had the highest id and is gone. An engine that takes the highest id plus one would
    // give 7 again; 8 shows that it remembers.
    QCOMPARE(f.add("again", "P9"), std::int64_t(8));
    // Whoever adds the record: the engine keeps the ids.
    QCOMPARE(f.store.exec("DELETE FROM items WHERE id = 8; INSERT INTO items (name, groupname, note, notes, k_name, "
                          "k_groupname) VALUES ('x', 'y', '', '', 'X', 'Y')"),
             QString());
    // Record 8 was deleted by plain SQL and the next insert named no id. It got 9, so the rule
    // holds without the driver's help.
    QCOMPARE(f.store.queryInt("SELECT max(id) FROM items"), qint64(9));
}

void DriverTest::exactRereadNeedsTheKeyValues()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    QCOMPARE(f.table.setStart(c, GroupKey, f.err), 0);
    QCOMPARE(f.table.next(c, rec, f.err), 0); // id 2, Alpha/P1
    const Position pos = f.table.position(c, GroupKey, rec);
    // With the key values unchanged the exact re-read finds the record just as reget does.
    QCOMPARE(f.table.regetExact(c, pos, rec, f.err), 0);
    QCOMPARE(c.current, std::int64_t(2));
    // Another program gives the record other key values (or the id to another record).
    QCOMPARE(f.store.exec("UPDATE items SET name = 'Other', k_name = 'OTHER' WHERE id = 2"), QString());
    const RecordBuffer kept = rec;
    // The position still says Alpha, and record 2 is now Other: the id matches but the key values
    // don't, so the read is refused.
    QCOMPARE(f.table.regetExact(c, pos, rec, f.err), int(RecordNotAvailable));
    QVERIFY(rec == kept);
    QVERIFY(f.table.position(c, GroupKey, rec).empty()); // no current record for a write to land on
    QCOMPARE(f.table.put(c, rec, f.err), int(RecordNotAvailable));
    // The plain re-read still finds the record of that identity.
    QCOMPARE(f.table.reget(c, pos, rec, f.err), 0);
    QCOMPARE(trimmed(rec.fields[0]), T("Other"));
}

void DriverTest::failedRereadKeepsTheRecord_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("re-read") << false;
    QTest::newRow("exact re-read") << true;
}

// A guarded write's re-read that the engine could not make (on PostgreSQL another session holds the
// row past the lock wait; on SQLite the engine is interrupted, as a Cancel will) leaves the record
// current: once the obstacle is gone, the same position reads it and the write goes through.
void DriverTest::failedRereadKeepsTheRecord()
{
    QFETCH(bool, exact);
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    // The first part of this position is 1 here and 0 in other tests; both read the record whose
    // id follows.
    QCOMPARE(f.table.reget(c, "1;3", rec, f.err), 0); // gamma/P2
    const Position pos = f.table.position(c, GroupKey, rec);
    // The 1 is the lock wait in seconds, kept short because on PostgreSQL the failing re-read has
    // to wait it out.
    QCOMPARE(f.table.begin(1, f.err), 0);
    qbtest::RawSession holder(f.store);
    sqlite3* handle = nullptr;
    if (engine_ == Engine::Postgres) {
        // The second session takes the row lock and keeps its transaction open, so the re-read
        // below has something to wait for.
        QCOMPARE(holder.exec("BEGIN; SELECT 1 FROM items WHERE id = 3 FOR UPDATE"), QString());
    } else {
        auto* db = dynamic_cast<sqlite::SqliteDatabase*>(f.db.get());
        QVERIFY(db && db->handle());
        handle = db->handle();
        // Called after each instruction of SQLite's virtual machine. A result other than 0
        // interrupts the statement, so any read on this connection fails until the handler is
        // removed.
        sqlite3_progress_handler(
            handle, 1, [](void*) { return 1; }, nullptr);
    }
    const RecordBuffer kept = rec;
    // A read that couldn't be made is DriverFailure and not RecordNotAvailable. The second would
    // say that the record is gone.
    QCOMPARE(exact ? f.table.regetExact(c, pos, rec, f.err) : f.table.reget(c, pos, rec, f.err), int(DriverFailure));
    QVERIFY(!f.err.text.empty());
    if (engine_ == Engine::Postgres)
        QCOMPARE(f.err.fault, Fault::Busy);
    QVERIFY(rec == kept);
    QCOMPARE(c.current, std::int64_t(3));
    // Unlike an exact re-read that finds other key values, a failed one keeps the record current,
    // so the position can be made again and is the same.
    QCOMPARE(f.table.position(c, GroupKey, rec), pos);
    // The handler must go before the roll-back, which runs on the same connection and would be
    // interrupted as well.
    if (handle)
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    // After an error PostgreSQL refuses further statements in the transaction, so the retry needs
    // a new one.
    QCOMPARE(f.table.rollback(f.err), 0);
    // Ends the other session's transaction and with it the row lock; without this the retry would
    // run into the same wait.
    if (!handle)
        QCOMPARE(holder.exec("COMMIT"), QString());
    QCOMPARE(f.table.begin(1, f.err), 0);
    QCOMPARE(exact ? f.table.regetExact(c, f.table.position(c, GroupKey, rec), rec, f.err)
                   : f.table.reget(c, f.table.position(c, GroupKey, rec), rec, f.err),
             0);
    rec.fields[2] = fitted(T("saved"), 10);
    QCOMPARE(f.table.put(c, rec, f.err), 0);
    QCOMPARE(f.table.commit(f.err), 0);
    // A fresh cursor reads the stored note, which shows that the put reached the record and was
    // committed.
    Cursor d;
    RecordBuffer back;
    QCOMPARE(f.table.reget(d, "0;3", back, f.err), 0);
    QCOMPARE(trimmed(back.fields[2]), T("saved"));
}

// What only the SQLite driver has: a file, its locks, its query planner.
class SqliteDriverTest : public DriverTest {
    Q_OBJECT
public:
    SqliteDriverTest() : DriverTest(Engine::Sqlite) {}
private slots:
    void writeLockIsWaitedForThenRefused();
    void noReadOutlivesItsOperation();
    void openErrors_data();
    void openErrors();
    void readsUseTheIndexes();
    void longLogIsFoldedIn();
    void tableOfAnEarlierVersionIsUpgraded();
    void openingChecksTheFile_data();
    void openingChecksTheFile();
    void readAheadIsSizedByTheReader_data();
    void readAheadIsSizedByTheReader();
};

void SqliteDriverTest::writeLockIsWaitedForThenRefused()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    // While one station holds a write transaction another's begin waits its timeout, then fails.
    auto other = f.other(DatabaseOptions{50});
    KeyedTable& t2 = other->table(itemsDef());
    TableError e2;
    QCOMPARE(t2.open(e2), 0);
    // SQLite lets one connection write at a time, and begin takes that right at once and not at
    // the first write. That is why the other station fails at its begin, before it has changed
    // anything.
    QCOMPARE(f.table.begin(2, f.err), 0);
    QCOMPARE(t2.begin(0, e2), int(DriverFailure));
    QVERIFY(!e2.text.empty());
    // The driver passes on SQLite's own result number as text.
    QCOMPARE(e2.driverCode, std::to_string(SQLITE_BUSY));
    QCOMPARE(f.table.commit(f.err), 0);
    // The refused begin left nothing behind on the second station: once the first has committed,
    // the same call succeeds.
    QCOMPARE(t2.begin(0, e2), 0);
    QCOMPARE(t2.commit(e2), 0);
}

// Each row sends its options to the cursor in the order given, and fetched is the number of rows
// that the first read then brings.
void SqliteDriverTest::readAheadIsSizedByTheReader_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("fetched");
    const int batch = readAheadRows();
    QTest::newRow("the driver's batch") << QStringList{"QUICKSCAN=on"} << batch;
    QTest::newRow("a page of five") << QStringList{"READAHEAD=5", "QUICKSCAN=on"} << 5;
    // The option is read loosely: small letters, a space inside the name and spaces round the
    // equals sign all count. The size may also come after the hint.
    QTest::newRow("sized after the hint") << QStringList{"QUICKSCAN=on", "read ahead = 7"} << 7;
    // The size is an upper limit: the table holds three batches, so that is what comes back.
    QTest::newRow("more than the table holds") << QStringList{"READAHEAD=500", "QUICKSCAN=on"} << 3 * batch;
    // Turning the hint off drops the size as well, so a list that turns it on again gets the
    // driver's batch and not the 5 of an earlier one.
    QTest::newRow("off forgets the size")
        << QStringList{"READAHEAD=5", "QUICKSCAN=on", "QUICKSCAN=off", "QUICKSCAN=on"} << batch;
    // A size alone doesn't start reading ahead: the read fetches the one row it needs.
    QTest::newRow("no size without the hint") << QStringList{"READAHEAD=5"} << 1;
    // Zero, a negative number, letters after the digits and no number at all are ignored, and the
    // driver's batch stays in force.
    for (const char* bad : {"READAHEAD=0", "READAHEAD=-4", "READAHEAD=5x", "READAHEAD="})
        QTest::newRow(bad) << QStringList{bad, "QUICKSCAN=on"} << batch;
}

void SqliteDriverTest::readAheadIsSizedByTheReader()
{
    QFETCH(QStringList, options);
    QFETCH(int, fetched);
    FIXTURE(f);
    QVERIFY(f.createOpen());
    // Counting from 100 keeps the names equally long as far as N999, so they sort as they were
    // added.
    for (int i = 0; i < 3 * readAheadRows(); ++i)
        QVERIFY(f.add(QByteArray("N").append(QByteArray::number(100 + i)).constData(), "G") != 0);
    Cursor c;
    RecordBuffer rec;
    for (const QString& o : options)
        f.table.option(c, o.toStdString());
    QCOMPARE(f.table.setStart(c, NameKey, f.err), 0);
    QCOMPARE(f.table.next(c, rec, f.err), 0);
    // aheadEnd counts the rows of the fetch with the one just returned among them, which is why it
    // is 1 without the hint.
    QCOMPARE(int(c.aheadEnd), fetched);
}

void SqliteDriverTest::noReadOutlivesItsOperation()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    // Stop part-way through reads of every kind; a statement left stepping would hold a snapshot.
    Cursor c;
    RecordBuffer rec;
    f.table.option(c, "QUICKSCAN=on");
    // One row of many is taken from the read with the hint. The calls after it stop early too,
    // each in its own way: at a key, at an id, and at the first duplicate found.
    QCOMPARE(f.table.setStart(c, NameKey, f.err), 0);
    QCOMPARE(f.table.next(c, rec, f.err), 0);
    QCOMPARE(f.table.setAtKey(c, GroupKey, item(T("b"), T("P1")), f.err), 0);
    QCOMPARE(f.table.previous(c, rec, f.err), 0);
    QCOMPARE(f.table.reget(c, "0;3", rec, f.err), 0);
    QVERIFY(f.table.isDuplicate(c, NameKey, item(T("alpha"), T("x")), f.err));
    // Another connection can then fold the whole log back into the file: nobody is still reading.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(f.path.toUtf8().constData(), &other), SQLITE_OK);
    // Closes the connection also when a QCOMPARE below returns early.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(other, sqlite3_close);
    // A connection opens the log only when it first reads, and until then a checkpoint would have
    // nothing to report.
    QCOMPARE(sqlite3_exec(other, "SELECT count(*) FROM items", nullptr, nullptr, nullptr), SQLITE_OK);
    int logFrames = -1, copied = -1;
    // TRUNCATE must wait for readers of the log and comes back busy if one stays. Success with 0
    // frames shows that the driver's connection holds no snapshot.
    QCOMPARE(sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copied), SQLITE_OK);
    QCOMPARE(logFrames, 0);
}

// The name in the first column picks the branch in openErrors() that prepares the file.
void SqliteDriverTest::openErrors_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("code");
    QTest::newRow("missing file") << "none" << int(FileNotFound);
    QTest::newRow("missing table") << "other table" << int(FileNotFound);
    // SQLite takes a file of no bytes for a database without tables, so the answer is the same as
    // for a missing table.
    QTest::newRow("empty file") << "empty" << int(FileNotFound);
    QTest::newRow("not a database") << "garbage" << int(InvalidFile);
    QTest::newRow("column missing") << "columns" << int(InvalidFile);
    QTest::newRow("id not the row id") << "plain id" << int(InvalidFile);
    QTest::newRow("index dropped") << "drop index" << int(KeysMustBeRebuilt);
    QTest::newRow("index redefined") << "redefine index" << int(KeysMustBeRebuilt);
    QTest::newRow("unique index dropped") << "drop unique" << int(KeysMustBeRebuilt);
    QTest::newRow("locked by another program") << "locked" << int(DriverFailure);
    QTest::newRow("already open") << "open" << int(AlreadyOpen);
}

void SqliteDriverTest::openErrors()
{
    QFETCH(QString, fixture);
    QFETCH(int, code);
    FIXTURE(f);
    sqlite3* locker = nullptr;
    if (fixture == "garbage" || fixture == "empty") {
        QFile file(f.path);
        // Opening for writing creates the file, which is all that the "empty" case needs; the
        // other case fills it with bytes that hold no SQLite header.
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (fixture == "garbage")
            file.write(QByteArray(4096, 'x'));
    } else if (fixture == "other table") {
        rawExec(f.path, "CREATE TABLE other (x)");
    } else if (fixture == "columns") {
        rawExec(f.path, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, groupname TEXT)");
    } else if (fixture == "plain id") {
        // All the columns are there, but only INTEGER PRIMARY KEY makes id another name for the
        // row id. As TEXT it is an ordinary column that nothing fills.
        rawExec(f.path, "CREATE TABLE items (id TEXT, name TEXT, groupname TEXT, note TEXT, notes TEXT, k_name TEXT, "
                        "k_groupname TEXT)");
    } else if (fixture != "none") {
        // The rows that reach this branch need a sound table first, which is then damaged, locked
        // or opened. Creating it doesn't open it.
        QCOMPARE(f.table.create(f.err), 0);
        if (fixture == "drop index")
            rawExec(f.path, "DROP INDEX items_namekey");
        if (fixture == "drop unique")
            rawExec(f.path, "DROP INDEX items_groupkey_unique");
        // The name is right, but the index covers the plain name and not its folded copy, so it
        // can't give an order that ignores case.
        if (fixture == "redefine index")
            rawExec(f.path, "DROP INDEX items_namekey; CREATE INDEX items_namekey ON items (name)");
        if (fixture == "open")
            QCOMPARE(f.table.open(f.err), 0);
        if (fixture == "locked") {
            // Another connection holds the file. It is closed by hand further down, as its lock
            // would block later access.
            QCOMPARE(sqlite3_open(f.path.toUtf8().constData(), &locker), SQLITE_OK);
            QCOMPARE(sqlite3_exec(locker, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
                     SQLITE_OK);
        }
    }
    // Taken after the file was prepared and before the open, so any byte the open changed shows in
    // the comparison at the end.
    const QByteArray before = fileBytes(f.path);
    QCOMPARE(f.table.open(f.err), code);
    QCOMPARE(f.err.code, code);
    // The table counts as open only where it was open before; no other row leaves it half open.
    QCOMPARE(f.table.isOpen(), code == AlreadyOpen);
    if (code == DriverFailure) {
        QVERIFY(!f.err.text.empty());
        QVERIFY(!f.err.driverCode.empty());
    }
    if (locker)
        sqlite3_close(locker);
    if (fixture == "none") {
        QVERIFY(!QFile::exists(f.path)); // open never creates the file
    } else if (code != AlreadyOpen) {
        QCOMPARE(fileBytes(f.path), before); // a refused open leaves the file as it was
    }
}

void SqliteDriverTest::readsUseTheIndexes()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    // readQueries() belongs to the SQLite table class and not to the interface, hence the cast and
    // the check after it.
    auto* t = dynamic_cast<sqlite::SqliteTable*>(&f.table);
    QVERIFY(t);
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(f.path.toUtf8().constData(), &db), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
    const auto queries = t->readQueries();
    // A loop over an empty list would pass without testing anything.
    QVERIFY(queries.size() > 10);
    for (const auto& q : queries) {
        sqlite3_stmt* s = nullptr;
        // Only the plan is asked for, so the parameters can stay unbound. Preparing also fails if
        // the SQL doesn't fit the table as it was created.
        QCOMPARE(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + q).c_str(), -1, &s, nullptr), SQLITE_OK);
        QString plan;
        // Column 3 of this output holds the text of a plan step; a query may have several, so they
        // are joined.
        while (sqlite3_step(s) == SQLITE_ROW)
            plan += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 3))) + "; ";
        sqlite3_finalize(s);
        // A read walks an index (a range, or from one end for the first and last record), never
        // the table, and never sorts.
        const bool indexed = plan.contains(" USING INDEX ") || plan.contains(" USING COVERING INDEX ") ||
                             plan.contains(" USING INTEGER PRIMARY KEY ");
        QVERIFY2(indexed, qPrintable(QString::fromStdString(q) + " -> " + plan));
        // SQLite names a temporary B-tree in the plan when it has to sort, which would mean
        // reading all matching rows before the first is returned.
        QVERIFY2(!plan.contains("TEMP B-TREE"), qPrintable(QString::fromStdString(q) + " -> " + plan));
    }
}

// The driver folds the log into the file itself once it is long, as the engine would: a station
// that writes all day keeps a log of bounded length.
void SqliteDriverTest::longLogIsFoldedIn()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    // Each add is a write of its own and not part of one large transaction, so the driver gets the
    // chance to fold the log in between them.
    for (int i = 0; i < 1500; ++i)
        QVERIFY(f.add(qPrintable(QStringLiteral("name%1").arg(i)), "P1") != 0);
    // Each add writes a page of the table and of each key: far more than a thousand pages in all.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(f.path.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "SELECT count(*) FROM items", nullptr, nullptr, nullptr), SQLITE_OK); // opens the log
    int logFrames = -1, copied = -1;
    // PASSIVE waits for no one and reports how many frames the log holds. Far fewer than 1500 adds
    // would leave behind shows that it was started over on the way.
    QCOMPARE(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied), SQLITE_OK);
    sqlite3_close(db);
    QVERIFY2(logFrames > 0 && logFrames < 1100, qPrintable(QString::number(logFrames)));
}

void SqliteDriverTest::tableOfAnEarlierVersionIsUpgraded()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    // The table is closed because the next step drops and renames it through another connection.
    f.table.close();
    makeEarlierLayout(f.path);
    // The highest id goes while the layout has no memory of it, so 6 is the highest the upgrade
    // can see. That is why the first id given afterwards is 7.
    rawExec(f.path, "DELETE FROM items WHERE id = 7");
    // Columns and index texts are noted before the upgrade and compared after it, since a station
    // that knows the earlier layout checks the same things.
    const QString earlierColumns = rawText(f.path, "SELECT group_concat(name || ' ' || type || ' ' || pk) FROM "
                                                   "pragma_table_info('items')");
    const QString earlierKeys = rawText(f.path, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master "
                                                "WHERE type = 'index' AND sql IS NOT NULL ORDER BY name)");
    // Shows that the preparation worked. Otherwise the open below would have nothing to upgrade
    // and the test would prove little.
    QVERIFY(!rawText(f.path, "SELECT sql FROM sqlite_master WHERE name = 'items'").contains("AUTOINCREMENT"));

    // A station of the earlier version has the table open, with its statements prepared.
    sqlite3* earlier = nullptr;
    QCOMPARE(sqlite3_open(f.path.toUtf8().constData(), &earlier), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(earlier, sqlite3_close);
    // Prepared before the upgrade and run after it. SQLite prepares such a statement again by
    // itself when the schema has changed, so it must still fit the new table.
    sqlite3_stmt* add = nullptr;
    QCOMPARE(sqlite3_prepare_v3(earlier,
                                "INSERT INTO items (name, groupname, note, notes, k_name, k_groupname) VALUES ('e', "
                                "'E', '', '', 'E', 'E')",
                                -1, SQLITE_PREPARE_PERSISTENT, &add, nullptr),
             SQLITE_OK);
    // Declared after the connection's guard, so it is destroyed before it: the statement is
    // finalized first and the close succeeds.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalizer(add, sqlite3_finalize);

    // The upgrade happens inside this open, which reports plain success.
    QCOMPARE(f.table.open(f.err), 0);
    QVERIFY(rawText(f.path, "SELECT sql FROM sqlite_master WHERE name = 'items'").contains("AUTOINCREMENT"));
    QCOMPARE(rawText(f.path, "PRAGMA integrity_check"), QStringLiteral("ok"));
    // Nothing of the upgrade's own is left in the schema under a name with that prefix.
    QCOMPARE(rawText(f.path, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'qb_%'"), QStringLiteral("0"));
    // What the earlier version checks when it opens the table is as it was.
    QCOMPARE(rawText(f.path, "SELECT group_concat(name || ' ' || type || ' ' || pk) FROM pragma_table_info('items')"),
             earlierColumns);
    QCOMPARE(rawText(f.path, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE type = "
                             "'index' AND sql IS NOT NULL ORDER BY name)"),
             earlierKeys);
    // Every record kept its id and its place in both keys.
    for (auto [key, order] : {std::pair{NameKey, "2 4 5 1 6 3"}, std::pair{GroupKey, "2 1 6 4 3 5"}}) {
        Cursor c;
        RecordBuffer rec;
        QCOMPARE(f.table.setStart(c, key, f.err), 0);
        QStringList ids;
        while (f.table.next(c, rec, f.err) == 0)
            ids << QString::number(c.current);
        QCOMPARE(ids.join(' '), QString::fromLatin1(order));
    }
    // From now on no id comes back, neither for this station nor for the earlier one.
    Cursor c;
    RecordBuffer rec;
    QCOMPARE(f.table.reget(c, "0;6", rec, f.err), 0);
    QCOMPARE(f.table.erase(c, f.err), 0);
    // Record 6 was the highest and has just been erased. The layout before the upgrade would have
    // given 6 again.
    QCOMPARE(f.add("next", "P9"), std::int64_t(7));
    QCOMPARE(f.table.reget(c, "0;7", rec, f.err), 0);
    QCOMPARE(f.table.erase(c, f.err), 0);
    // 7 is erased as well before the old statement runs. It gets 8, so the memory of ids lies in
    // the table and works for a station that knows nothing of it.
    QCOMPARE(sqlite3_step(add), SQLITE_DONE);
    QCOMPARE(sqlite3_last_insert_rowid(earlier), sqlite3_int64(8));
    // Opened again, the table is left as it is.
    f.table.close();
    const QByteArray before = fileBytes(f.path);
    QCOMPARE(f.table.open(f.err), 0);
    f.table.close();
    // A second open finds the new layout and writes nothing. Upgrading on each open would change
    // the file.
    QCOMPARE(fileBytes(f.path), before);
}

// Each row says where the damage lies, how thorough the check is and whether open finds it.
void SqliteDriverTest::openingChecksTheFile_data()
{
    // damage: a page overwritten ("<tree>:first|middle|last"), or "cut" (the file's last pages gone).
    // whole: the file is small enough to be checked whole; else only its size and ends are.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<bool>("found");
    QTest::newRow("sound, checked whole") << "" << true << false;
    QTest::newRow("sound, ends checked") << "" << false << false;
    // A page in the middle of a tree is reached only by the check of the whole file; the last row
    // has the same damage under the cheap check, and there open succeeds.
    QTest::newRow("middle of a key, checked whole") << "items_groupkey:middle" << true << true;
    QTest::newRow("middle of the table, checked whole") << "items:middle" << true << true;
    QTest::newRow("first of a key, ends checked") << "items_namekey:first" << false << true;
    QTest::newRow("last of the table, ends checked") << "items:last" << false << true;
    QTest::newRow("last of a unique key, ends checked") << "items_groupkey_unique:last" << false << true;
    QTest::newRow("file cut short, ends checked") << "cut" << false << true;
    // What the cheap check leaves to the first read that meets it.
    QTest::newRow("middle of a key, ends checked") << "items_groupkey:middle" << false << false;
}

void SqliteDriverTest::openingChecksTheFile()
{
    QFETCH(QString, damage);
    QFETCH(bool, whole);
    QFETCH(bool, found);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.sqlite");
    {
        // The block ends the connection before the file is filled and damaged through others.
        auto db = openSqliteDatabase(path.toStdString());
        TableError err;
        QCOMPARE(db->table(itemsDef()).create(err), 0);
    }
    // 3000 records give each tree several leaf pages. The numbers are padded to five digits, so
    // the names sort as they were inserted, and being in capitals they equal their folded copies.
    rawExec(path, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000) INSERT INTO items "
                  "(name, groupname, note, notes, k_name, k_groupname) SELECT printf('N%05d', x), 'G', '', '', "
                  "printf('N%05d', x), 'G' FROM n");
    // Without a log beside it the file holds all the data, so a page damaged below is the page
    // that the driver will read.
    QVERIFY(!QFile::exists(path + "-wal"));
    const qint64 size = QFileInfo(path).size();
    if (damage == "cut") {
        // Takes off the last two pages of 4096 bytes. The header at the start of the file stays as
        // it was.
        QVERIFY(QFile::resize(path, size - 2 * 4096));
    } else if (!damage.isEmpty()) {
        const QString tree = damage.section(':', 0, 0);
        const QString where = damage.section(':', 1);
        // dbstat lists the pages of each tree, and its path column sorts them in tree order. Only
        // leaves are chosen, as the ends of a key are leaves.
        const QString leaves = "FROM dbstat WHERE name = '" + tree + "' AND pagetype = 'leaf'";
        const int count = rawText(path, ("SELECT count(*) " + leaves).toUtf8().constData()).toInt();
        // With too few leaves, first, middle and last could be the same page and the rows would no
        // longer differ.
        QVERIFY(count > 3);
        // With ten leaves the offsets are 0 for the first, 9 for the last and 5 for the middle.
        const int offset = where == "first" ? 0 : where == "last" ? count - 1 : count / 2;
        const qint64 page =
            rawText(path, ("SELECT pageno " + leaves + " ORDER BY path LIMIT 1 OFFSET " + QString::number(offset))
                              .toUtf8()
                              .constData())
                .toLongLong();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // SQLite numbers its pages from 1, so page 3 begins at byte 8192.
        QVERIFY(f.seek((page - 1) * 4096));
        QCOMPARE(f.write(QByteArray(4096, '\x5a')), qint64(4096));
    }
    DatabaseOptions options;
    // The limit is set to the size before the damage, or one byte below it. An overwritten page
    // doesn't change the size, so those files fall just inside or just outside the limit.
    options.fullCheckBytes = whole ? size : size - 1;
    auto db = openSqliteDatabase(path.toStdString(), options);
    KeyedTable& table = db->table(itemsDef());
    TableError err;
    const QByteArray before = fileBytes(path);
    // Sound files end here, and so does the damage that the cheap check passes over: in both cases
    // the open succeeds.
    if (!found) {
        QCOMPARE(table.open(err), 0);
        return;
    }
    QCOMPARE(table.open(err), int(DriverFailure));
    QCOMPARE(err.fault, Fault::Damaged);
    QCOMPARE(err.text, std::string("database disk image is malformed"));
    QCOMPARE(err.driverCode, std::to_string(SQLITE_CORRUPT));
    // Nothing more is written to the file: neither creating a table nor repairing keys.
    QCOMPARE(db->table(tableDefOther()).create(err), int(DriverFailure));
    // The repair is refused too, as it would write to a file whose pages can't be relied on.
    QCOMPARE(table.rebuildKeys(err), int(DriverFailure));
    QCOMPARE(err.fault, Fault::Damaged);
    // The connection is closed before the comparison, so that whatever a close might write is
    // counted as well.
    db.reset();
    QCOMPARE(fileBytes(path), before);
}

// What only the PostgreSQL driver has: a server, its sessions, row locks and planner.
class PostgresDriverTest : public DriverTest {
    Q_OBJECT
public:
    PostgresDriverTest() : DriverTest(Engine::Postgres) {}
private slots:
    void rowLockIsWaitedForThenRefused();
    void noTransactionOutlivesItsOperation();
    void openErrors_data();
    void openErrors();
    void twoStationsCreatingAtOnceBothOpen();
    void idsComeOnlyFromTheServer();
    void readsUseTheIndexes();
    void aPageIsOneRoundTrip();
};

// Two stations want the same record. The first locks it by a re-read in its transaction, and the
// second must wait its own time and then be told, without harm to either.
void PostgresDriverTest::rowLockIsWaitedForThenRefused()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    auto other = f.other();
    KeyedTable& t2 = other->table(itemsDef());
    TableError e2;
    QCOMPARE(t2.open(e2), 0);
    // Inside a transaction a re-read locks the record until the commit.
    Cursor mine, theirs;
    RecordBuffer a, b;
    QCOMPARE(f.table.begin(2, f.err), 0);
    QCOMPARE(f.table.reget(mine, "0;3", a, f.err), 0);
    // One second is how long this station will wait for a lock, and the elapsed time below is
    // measured against it.
    QCOMPARE(t2.begin(1, e2), 0);
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(t2.reget(theirs, "0;3", b, e2), int(DriverFailure));
    // 900 leaves some play for the clocks. A wait much shorter would mean that the read gave up at
    // once.
    QVERIFY2(waited.elapsed() >= 900, qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(e2.driverCode, std::string("55P03")); // lock not available
    QVERIFY(!e2.text.empty());
    // The failed statement has spoilt the transaction on the server, so it must be rolled back
    // before this station can begin again.
    QCOMPARE(t2.rollback(e2), 0);
    // Other records are free meanwhile; once the holder commits, the record is too.
    QCOMPARE(t2.begin(2, e2), 0);
    // The lock is on one row and not on the table, so record 4 can be read in a transaction while
    // 3 is held.
    QCOMPARE(t2.reget(theirs, "0;4", b, e2), 0);
    QCOMPARE(t2.commit(e2), 0);
    a.fields[2] = fitted(T("mine"), 10);
    QCOMPARE(f.table.put(mine, a, f.err), 0);
    QCOMPARE(f.table.commit(f.err), 0);
    QCOMPARE(t2.begin(2, e2), 0);
    QCOMPARE(t2.reget(theirs, "0;3", b, e2), 0);
    // The read after the commit sees the new note: the station that waited works on the current
    // record and not on an older one.
    QCOMPARE(trimmed(b.fields[2]), T("mine"));
    QCOMPARE(t2.commit(e2), 0);
}

void PostgresDriverTest::noTransactionOutlivesItsOperation()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    Cursor c;
    RecordBuffer rec;
    f.table.option(c, "QUICKSCAN=on");
    QCOMPARE(f.table.setStart(c, NameKey, f.err), 0);
    QCOMPARE(f.table.next(c, rec, f.err), 0);
    QCOMPARE(f.table.setAtKey(c, GroupKey, item(T("b"), T("P1")), f.err), 0);
    QCOMPARE(f.table.previous(c, rec, f.err), 0);
    QCOMPARE(f.table.reget(c, "0;3", rec, f.err), 0);
    QVERIFY(f.table.isDuplicate(c, NameKey, item(T("alpha"), T("x")), f.err));
    QCOMPARE(f.table.add(c, item(T("new"), T("P9")), f.err), int(NoError));
    // The refused add matters here too: an error must not leave its transaction open on the
    // server.
    QCOMPARE(f.table.add(c, item(T("new"), T("P9")), f.err), int(DuplicateKey));
    // The station's session waits idle, holding no snapshot and no lock.
    const QString states = QStringLiteral("SELECT state FROM pg_stat_activity WHERE application_name = '%1' AND "
                                          "pid <> pg_backend_pid()")
                               .arg(f.store.path());
    // A session between two statements of a transaction would show "idle in transaction". A list
    // of exactly one entry also shows that the station keeps a single session.
    QCOMPARE(f.store.queryTexts(states), QStringList{"idle"});
}

// A fixture with a name of its own has a branch in openErrors(); the rest are SQL statements that
// are run as they stand on the created table.
void PostgresDriverTest::openErrors_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("code");
    QTest::newRow("missing table") << "other table" << int(FileNotFound);
    QTest::newRow("a view of that name") << "view" << int(InvalidFile);
    QTest::newRow("column missing") << "columns" << int(InvalidFile);
    QTest::newRow("id without identity") << "plain id" << int(InvalidFile);
    QTest::newRow("folded column in the database's collation") << "collation" << int(InvalidFile);
    QTest::newRow("index dropped") << "DROP INDEX items_namekey" << int(KeysMustBeRebuilt);
    QTest::newRow("index redefined") << "DROP INDEX items_namekey; CREATE INDEX items_namekey ON items (name)"
                                     << int(KeysMustBeRebuilt);
    QTest::newRow("unique index dropped") << "DROP INDEX items_groupkey" << int(KeysMustBeRebuilt);
    // The index is there with the right definition but is marked as not valid, so the planner
    // won't use it. A check of the definition alone would miss that.
    QTest::newRow("index left invalid") << "UPDATE pg_index SET indisvalid = false WHERE indexrelid = "
                                           "'items_groupkey'::regclass"
                                        << int(KeysMustBeRebuilt);
    QTest::newRow("already open") << "open" << int(AlreadyOpen);
    QTest::newRow("no server at that address") << "unreachable" << int(DriverFailure);
    QTest::newRow("login refused") << "refused" << int(DriverFailure);
    QTest::newRow("no such database") << "no database" << int(DriverFailure);
}

void PostgresDriverTest::openErrors()
{
    QFETCH(QString, fixture);
    QFETCH(int, code);
    FIXTURE(f);
    const QString columns = QStringLiteral("name text NOT NULL, groupname text NOT NULL, note text NOT NULL, notes "
                                           "text NOT NULL");
    // Stays null for the cases on the fixture's own database. The three cases of a failed
    // connection set it, and the table is then taken from it.
    std::unique_ptr<Database> elsewhere;
    // The time makes the text one that can't turn up in a message by chance, so finding it means
    // that the password was passed on.
    const std::string secret = "Secret-" + std::to_string(QDateTime::currentMSecsSinceEpoch());
    const std::string tcp = "host=127.0.0.1 port=" + std::to_string(qbtest::clusterPort()) + " connect_timeout=5";
    if (fixture == "other table") {
        QCOMPARE(f.store.exec("CREATE TABLE other (x text)"), QString());
    } else if (fixture == "view") {
        QCOMPARE(f.store.exec("CREATE VIEW items AS SELECT 1 AS id"), QString());
    } else if (fixture == "columns") {
        QCOMPARE(f.store.exec("CREATE TABLE items (id bigint GENERATED ALWAYS AS IDENTITY, name text, groupname text)"),
                 QString());
    } else if (fixture == "plain id") {
        // Columns and collations are right; what is missing is the identity, without which the
        // server hands out no ids.
        QCOMPARE(f.store.exec("CREATE TABLE items (id bigint NOT NULL, " + columns +
                              ", k_name text COLLATE \"C\" NOT NULL, k_groupname text COLLATE \"C\" NOT NULL)"),
                 QString());
    } else if (fixture == "collation") {
        // Here the identity is right, but the folded columns lack the "C" collation that the keys
        // are ordered by.
        QCOMPARE(f.store.exec("CREATE TABLE items (id bigint GENERATED ALWAYS AS IDENTITY NOT NULL, " + columns +
                              ", k_name text NOT NULL, k_groupname text NOT NULL)"),
                 QString());
    } else if (fixture == "unreachable") {
        // A port nothing listens on.
        elsewhere = openPostgresDatabase("host=127.0.0.1 port=1 connect_timeout=5 password=" + secret);
    } else if (fixture == "refused") {
        elsewhere = openPostgresDatabase(tcp + " user=quillbox dbname=quillbox password=" + secret);
    } else if (fixture == "no database") {
        // The server is reached and the login is the one the tests use, so the failure comes from
        // the database name alone.
        elsewhere = openPostgresDatabase(qbtest::clusterConninfo() + " dbname=qb_no_such_database");
    } else {
        // These cases start from a sound table, which is then opened or changed by the fixture's
        // SQL.
        QCOMPARE(f.table.create(f.err), 0);
        if (fixture == "open")
            QCOMPARE(f.table.open(f.err), 0);
        else
            QCOMPARE(f.store.exec(fixture), QString());
    }
    // Names and kinds of all relations in the schema: a table or an index that the open had made
    // would appear here.
    const QString relations = "SELECT string_agg(relname || ':' || relkind, ',' ORDER BY relname) FROM pg_class c "
                              "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema()";
    const QStringList before = f.store.queryTexts(relations);
    KeyedTable& table = elsewhere ? elsewhere->table(itemsDef()) : f.table;
    QCOMPARE(table.open(f.err), code);
    QCOMPARE(f.err.code, code);
    QCOMPARE(table.isOpen(), code == AlreadyOpen);
    if (code == DriverFailure) {
        QVERIFY(!f.err.text.empty());
        QVERIFY(!f.err.driverCode.empty());
        // A connection error may quote the connection string, and the text is shown to users, so
        // the password must be in neither the message nor the shown name.
        QVERIFY2(f.err.text.find(secret) == std::string::npos, f.err.text.c_str());
        QVERIFY2(elsewhere->shownName().find(secret) == std::string::npos, elsewhere->shownName().c_str());
    }
    QCOMPARE(f.store.queryTexts(relations), before); // a refused open changes nothing
}

void PostgresDriverTest::twoStationsCreatingAtOnceBothOpen()
{
    FIXTURE(f);
    // Stations collide only when their timing happens to agree, so the race is run five times with
    // four stations.
    for (int round = 0; round < 5; ++round) {
        // Each round needs the table to be missing again, or the stations would simply open it.
        QCOMPARE(f.store.exec("DROP TABLE IF EXISTS items"), QString());
        std::vector<std::unique_ptr<Database>> stations;
        for (int i = 0; i < 4; ++i)
            stations.push_back(f.other());
        // Each thread writes its own element of a vector that no longer grows, so no lock is
        // needed. The -1 stands for a thread that never got as far as a result.
        std::vector<int> results(stations.size(), -1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < stations.size(); ++i)
            threads.emplace_back([&, i] {
                TableError err;
                KeyedTable& t = stations[i]->table(itemsDef());
                int rc = t.open(err);
                // Whoever loses the race still finds no table at first, and its create must then
                // succeed beside the winner's. A failed create would leave FileNotFound in the
                // result.
                if (rc == FileNotFound && t.create(err) == 0)
                    rc = t.open(err);
                results[i] = rc;
            });
        // All threads are joined before the results are read and before the stations are
        // destroyed.
        for (auto& t : threads)
            t.join();
        QCOMPARE(results, std::vector<int>(stations.size(), 0));
    }
}

// The server hands out the ids: another program cannot give a record one of its own choosing.
void PostgresDriverTest::idsComeOnlyFromTheServer()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    fill(f);
    // exec() returns the server's message, so text that isn't empty means that the insert was
    // refused.
    QVERIFY(!f.store
                 .exec("INSERT INTO items (id, name, groupname, note, notes, k_name, k_groupname) "
                       "VALUES (99, 'x', 'y', '', '', 'X', 'Y')")
                 .isEmpty());
}

void PostgresDriverTest::readsUseTheIndexes()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    // Enough records for the planner to weigh a scan of the table against the indexes.
    QCOMPARE(f.store.exec("INSERT INTO items (name, groupname, note, notes, k_name, k_groupname) "
                          "SELECT 'n' || g, 'g' || (g % 97), '', '', 'N' || g, 'G' || (g % 97) "
                          "FROM generate_series(1, 20000) AS g; ANALYZE items"),
             QString());
    auto* t = dynamic_cast<pg::PgTable*>(&f.table);
    QVERIFY(t);
    const auto reads = t->readQueries();
    // Guards against a list that has shrunk to nothing, which would pass the loop without a check.
    QVERIFY(reads.size() > 20);
    for (const auto& read : reads) {
        QString args;
        // The parameters are written out as literals, because EXECUTE takes its values in the
        // statement's text.
        for (const auto& p : read.params)
            args += QString(args.isEmpty() ? "" : ", ") + "'" + QString::fromStdString(p) + "'";
        // The plan of the first runs (for these values) and the one the server settles on later.
        for (const char* mode : {"force_custom_plan", "force_generic_plan"}) {
            // An index that serves the given values might not serve the general plan, which is
            // made without knowing them. Both are forced in turn, so the outcome doesn't hang on
            // when the server changes over.
            const QString sql =
                QStringLiteral("SET plan_cache_mode = %1; PREPARE q AS %2; EXPLAIN EXECUTE q%3")
                    .arg(mode, QString::fromStdString(read.sql), args.isEmpty() ? "" : "(" + args + ")");
            const QString plan = f.store.queryTexts(sql).join("; ");
            QVERIFY2(plan.contains("Index"), qPrintable(QString::fromStdString(read.sql) + " -> " + plan));
            QVERIFY2(!plan.contains("Seq Scan"), qPrintable(QString::fromStdString(read.sql) + " -> " + plan));
            // A sort would mean that the index doesn't give the order, and a page would then cost
            // as much as all the records that match.
            QVERIFY2(!plan.contains("Sort"), qPrintable(QString::fromStdString(read.sql) + " -> " + plan));
        }
    }
}

// With the read-ahead hint a page of a list, and the step onto it, costs one request to the server.
void PostgresDriverTest::aPageIsOneRoundTrip()
{
    FIXTURE(f);
    QVERIFY(f.createOpen());
    // Two digits with a leading zero, N00 to N59, so the names sort in the order of the loop.
    for (int i = 0; i < 60; ++i)
        QVERIFY(f.add(qPrintable(QStringLiteral("N%1").arg(i, 2, 10, QLatin1Char('0'))), "G") != 0);
    auto* db = dynamic_cast<pg::PgDatabase*>(f.db.get());
    QVERIFY(db);
    RecordBuffer rec;
    for (int key : {NameKey, GroupKey}) {
        for (bool forward : {true, false}) {
            for (int round = 0; round < 2; ++round) { // the first round prepares the statements
                Cursor c;
                QCOMPARE(f.table.setStart(c, key, f.err), 0);
                // Leaves the cursor on the thirtieth of sixty records, so there are enough on
                // either side for the reads in both directions.
                for (int i = 0; i < 30; ++i)
                    QCOMPARE(f.table.next(c, rec, f.err), 0);
                const Position pos = f.table.position(c, key, rec);
                // Taken after the position was made, so only the placing and the reads that follow
                // are counted.
                const auto before = db->connection().roundTrips();
                f.table.option(c, "QUICKSCAN=on");
                QCOMPARE(f.table.setAtPosition(c, key, pos, f.err), 0);
                // 21 reads: the record at the position itself and twenty more. The placing must
                // send nothing on its own for the total to be one request.
                for (int i = 0; i <= 20; ++i)
                    QCOMPARE(forward ? f.table.next(c, rec, f.err) : f.table.previous(c, rec, f.err), 0);
                f.table.option(c, "QUICKSCAN=off");
                if (round == 1)
                    QCOMPARE(db->connection().roundTrips() - before, std::uint64_t(1));
            }
        }
    }
}

// Only the two subclasses are registered. DriverTest needs an engine for its constructor, and its
// cases run as part of each of them.
QB_TEST(SqliteDriverTest)
QB_TEST(PostgresDriverTest)
#include "tst_driver.moc"
