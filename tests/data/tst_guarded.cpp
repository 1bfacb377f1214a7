// Changes and deletions guarded against another station, with two stations on one database, on
// both engines; and what each engine adds (a file's locks and log; a server's row locks).
#include "data/guarded.h"
#include "data_fixture.h"
#include "messages/messages.h"
#include "store/position.h"
#include "store/text_qstring.h"
#include "support/file_locks.h"
#include "support/peer.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

using namespace qb;
using namespace datatest;

Q_DECLARE_METATYPE(qb::TableId)

namespace {

const QString changedText = QStringLiteral("This record was changed by another station.");
const QString goneBeforeUpdateText =
    QStringLiteral("An error (Record Not Available (33)) was experienced when attempting to update a record from the "
                   "file.  Probable Cause: Record Changed/Deleted by Another Station.");
QString goneBeforeDeleteText(const QString& label)
{
    return "An error (Record Not Available (33)) was experienced when attempting to delete a record from the file " +
           label + ".  Probable Cause: Record Deleted by Another Station.";
}

// Two stations on one database, each with a context holding the table open.
struct TwoStations {
    TempStore file;
    std::unique_ptr<Station> stA = file.station();
    std::unique_ptr<Station> stB = file.station();
    Context a{*stA};
    Context b{*stB};
    qbtest::ScriptedDialogs quiet; // opening asks nothing
    std::vector<TableId> tables;
    std::unique_ptr<TableUse> useA, useB;
    TwoStations(qbtest::Backend backend, std::vector<TableId> t) : file(backend), tables(std::move(t))
    {
        useA = std::make_unique<TableUse>(a, tables);
        useB = std::make_unique<TableUse>(b, tables);
    }
};

// A record of each table, and which field a test changes (a field outside the first key).
struct Sample {
    QStringList fields;
    int changed;
};
Sample sample(TableId id)
{
    switch (id) {
    case TableId::Projects: return {{"Tally", "C:\\dict\\tally.dct"}, PRJ::DICTIONARY};
    case TableId::Ctext: return {{"src/main.clw", "Tally"}, TEX::PROJECTNAME};
    case TableId::Icons: return {{"icons/save.ico", "Tally"}, ICO::PROJECTNAME};
    case TableId::Procedures: return {{"UpdateTally", "Tally", "tally.tps"}, PRC::PROCEDUREDATA};
    case TableId::Helpids: return {{"HLP_MAIN", "Tally", "Main"}, HEL::PROCEDURENAME};
    }
    return {};
}

// The stored record with this identity, read through a fresh context of a third station.
RecordBuffer stored(const TempStore& file, TableId id, const Position& pos)
{
    auto st = file.station();
    Context c(*st);
    qbtest::ScriptedDialogs quiet;
    TableUse use(c, {id});
    c.clear(id);
    c.reget(id, pos);
    return c.rec(id);
}

// Answers every message with OK and, while it is up, does what another station would: try to take
// the lock a write needs at once (the file's write lock, a server's row locks of the table).
class LockProbe final : public Dialogs {
public:
    LockProbe(const TempStore& store, TableId table) : store_(store), table_(table) { setDialogs(this); }
    ~LockProbe() override { setDialogs(nullptr); }
    int message(const MessageRequest& r) override
    {
        texts << r.text;
        lockWhileShown << store_.exec(store_.engine() == Engine::Sqlite
                                          ? QStringLiteral("BEGIN IMMEDIATE; ROLLBACK;")
                                          : QStringLiteral("BEGIN; SELECT id FROM %1 FOR UPDATE NOWAIT; ROLLBACK;")
                                                .arg(QString::fromStdString(tableDef(table_).name)));
        return AnswerOk;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override
    {
        texts << QStringLiteral("(file dialog)");
        return std::nullopt;
    }
    [[noreturn]] void halt(const QString& haltText) override { throw qbtest::Halted(haltText); }
    void notice(const QString&, const QString& text) override { texts << text; }

    QStringList texts;
    QStringList lockWhileShown; // the engine's message per try; empty: the lock was free
private:
    const TempStore& store_;
    TableId table_;
};

// While it lives, no file of this process grows: a write that would extend one fails as it does on
// a full disk (EFBIG instead of ENOSPC). Only the call under test runs inside it.
class NoRoomOnDisk {
public:
    NoRoomOnDisk()
    {
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit none = before_;
        none.rlim_cur = 0;
        ok_ = setrlimit(RLIMIT_FSIZE, &none) == 0;
        // Else the kernel ends the process at the first write that would grow a file.
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~NoRoomOnDisk()
    {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit before_{};
    bool ok_ = false;
    void (*handler_)(int) = SIG_DFL;
};

// A station of its own on a file with the help IDs open; and another station, in a process of its
// own, that takes the file's write lock when asked and lets it go when told (see the peer's hold).
struct StationAndHolder {
    TempStore file{Engine::Sqlite};
    std::unique_ptr<Station> st = file.station();
    Context ctx{*st};
    qbtest::ScriptedDialogs dialogs;
    TableUse use{ctx, {TableId::Helpids}};
    QProcess holder;
    // The other station holds the lock, `sql` run under it.
    bool hold(const QString& sql)
    {
        return qbtest::startPeer(holder, {"hold", file.path(), sql}) &&
               qbtest::waitForLine(holder, "held") == QLatin1String("held");
    }
    // Lets go `ms` after the line arrives, while this station is in a call that waits for the lock.
    bool letGoAfter(int ms)
    {
        holder.write(QByteArray("go ") + QByteArray::number(ms) + '\n');
        return holder.waitForBytesWritten();
    }
    bool committed()
    {
        return qbtest::waitForLine(holder, "committed", 20000) == QLatin1String("committed") &&
               qbtest::waitForEnd(holder) && holder.exitCode() == 0;
    }
    QStringList stored() const
    {
        return qbtest::peerSql(file.path(), QStringLiteral("SELECT helpids, procedurename FROM helpids ORDER BY id"));
    }
};

// A station of its own on a file, the help IDs open, the help ID HLP_MAIN saved (in the log, not
// yet folded into the file itself) and as a form takes it over.
struct OneHelpIdStation {
    TempStore file{Engine::Sqlite};
    std::unique_ptr<Station> st = file.station();
    Context ctx{*st};
    qbtest::ScriptedDialogs dialogs;
    std::unique_ptr<TableUse> use = std::make_unique<TableUse>(ctx, std::initializer_list<TableId>{TableId::Helpids});
    const bool added = addRecord(ctx, TableId::Helpids, {"HLP_MAIN", "Tally", "Main"}) == 0;
    const RecordBuffer saved = ctx.rec(TableId::Helpids);
    // The station closes its tables and its connection.
    void leave()
    {
        use.reset();
        st.reset();
    }
};

// One write of a form on the help ID HLP_MAIN, whose record as the form took it is `saved`: its
// change (the procedure edited), its delete, or the add of a new help ID HLP_NEW.
int writeHelpId(Context& ctx, const QString& write, const RecordBuffer& saved)
{
    const auto H = TableId::Helpids;
    if (write == QLatin1String("change")) {
        ctx.set({H, HEL::PROCEDURENAME}, T("Edited"));
        return GuardedUpdate(ctx, H, saved);
    }
    if (write == QLatin1String("delete"))
        return GuardedDelete(ctx, H);
    ctx.forget(H);
    ctx.clear(H);
    for (auto [f, v] : {std::pair{HEL::HELPIDS, "HLP_NEW"}, {HEL::PROJECTNAME, "Tally"}, {HEL::PROCEDURENAME, "New"}})
        ctx.set({H, f}, T(v));
    return ctx.add(H);
}

// The stored help IDs after `write` (see writeHelpId) on a file that held `before`.
QStringList afterWrite(QStringList before, const QString& write)
{
    if (write == QLatin1String("change"))
        before[0] = QStringLiteral("HLP_MAIN|Edited");
    else if (write == QLatin1String("delete"))
        before.removeFirst();
    else
        before << QStringLiteral("HLP_NEW|New");
    return before;
}

const QString helpIdsQuery = QStringLiteral("SELECT helpids, procedurename FROM helpids ORDER BY id");
// Another station's help ID HLP_PEER, in its raw SQL.
const QString insertPeerHelpId = QStringLiteral("INSERT INTO helpids (helpids, projectname, procedurename, k_helpids, "
                                                "k_projectname) VALUES ('HLP_PEER', 'Tally', 'Peer', 'HLP_PEER', "
                                                "'TALLY')");

// A database file of its own at `path` holding these help IDs of the project Tally, in this order
// ("id|procedure"), made by a station that has closed it again: everything is in the file itself.
bool makeHelpIdFile(const QString& path, const QStringList& records)
{
    Station st(path.toStdString());
    Context ctx(st);
    TableUse use(ctx, {TableId::Helpids}); // asks nothing: the test's own dialogs would fail it
    for (const QString& r : records)
        if (addRecord(ctx, TableId::Helpids, {r.section('|', 0, 0), "Tally", r.section('|', 1)}) != 0)
            return false;
    return true;
}

// Runs a program of the system on the files (mv, rm, ln), as another program would; whether it
// went through.
bool run(const QString& program, const QStringList& args)
{
    return QProcess::execute(program, args) == 0;
}

const QString underneathUpdate = QStringLiteral(
    "An error (%1 (1032)) was experienced when attempting to update a record from the file.  Probable Cause: "
    "Database Changed Underneath.");
const QString underneathDelete = QStringLiteral(
    "An error (%1 (1032)) was experienced when attempting to delete a record from the file HelpIds.  Probable "
    "Cause: Database Changed Underneath.");

} // namespace

class GuardedTest : public QObject {
    Q_OBJECT
public:
    explicit GuardedTest(qbtest::Backend backend) : engine_(backend) {}

protected:
    const qbtest::Backend engine_;

private slots:
    void refusedWhenChangedElsewhere_data();
    void refusedWhenChangedElsewhere();
    void refusedWhenDeletedElsewhere();
    void notesTakePartInTheComparison();
    void saveWithoutChangeWrites_data();
    void saveWithoutChangeWrites();
    void collisionOnWriteIsReported();
    void onlyTheIdentifiedRecordChanges();
    void deleteOfARecordDeletedElsewhereFails();
    void projectRenameAndDeleteLeaveItsRecords();
    void noLockWhileTheUserReadsTheMessage_data();
    void noLockWhileTheUserReadsTheMessage();
    void goneRecordAfterReadingOn_data();
    void goneRecordAfterReadingOn();
    void positionNamesOnlyItsOwnRecord_data();
    void positionNamesOnlyItsOwnRecord();
    void deleteOfARecordWhoseKeyChangedElsewhere();
    void deleteOfARecordChangedElsewhere_data();
    void deleteOfARecordChangedElsewhere();
};

// What only SQLite has: the file's write lock, held by another program; the log under the file.
class SqliteGuardedTest : public GuardedTest {
    Q_OBJECT
public:
    SqliteGuardedTest() : GuardedTest(Engine::Sqlite) {}
private slots:
    void lockedFileRefusesTheWrite();
    void failedCommitKeepsNothing_data();
    void failedCommitKeepsNothing();
    void writeLockHeldElsewhere_data();
    void writeLockHeldElsewhere();
    void writeLockLetGoWithinTheWait_data();
    void writeLockLetGoWithinTheWait();
    void logChangedUnderneath_data();
    void logChangedUnderneath();
    void logReplacedWhileTheWriteWaits();
    void databaseChangedUnderneath_data();
    void databaseChangedUnderneath();
    void replacedWhileAnotherStationKeepsTheOldFile();
    void secondNameMadeWhileRunning();
    void folderThroughASymbolicLink();
};

// What only PostgreSQL has: a row lock held by another program; a server gone mid-call.
class PostgresGuardedTest : public GuardedTest {
    Q_OBJECT
public:
    explicit PostgresGuardedTest(qbtest::Pooler pooler = qbtest::Pooler::None) : GuardedTest({Engine::Postgres, pooler})
    {
    }
private slots:
    void rowLockHeldElsewhere_data();
    void rowLockHeldElsewhere();
    void retryAfterTheLockMeetsTheHoldersChange();
    void readWaitsForALockNoLongerThanAWrite();
};

// All of the above through a connection pooler: in transaction mode, where each transaction of a
// station lands on another server connection than the one before; and in session mode, where a
// server connection serves one station after another.
class TransactionPoolGuardedTest : public PostgresGuardedTest {
    Q_OBJECT
public:
    TransactionPoolGuardedTest() : PostgresGuardedTest(qbtest::Pooler::Transaction) {}
};

class SessionPoolGuardedTest : public PostgresGuardedTest {
    Q_OBJECT
public:
    SessionPoolGuardedTest() : PostgresGuardedTest(qbtest::Pooler::Session) {}
};

void GuardedTest::refusedWhenChangedElsewhere_data()
{
    QTest::addColumn<TableId>("table");
    QTest::newRow("projects") << TableId::Projects;
    QTest::newRow("ctext") << TableId::Ctext;
    QTest::newRow("icons") << TableId::Icons;
    QTest::newRow("procedures") << TableId::Procedures;
    QTest::newRow("helpids") << TableId::Helpids;
}

void GuardedTest::refusedWhenChangedElsewhere()
{
    QFETCH(TableId, table);
    TwoStations s(engine_, {table});
    QB_READY(s.file);
    const Sample smp = sample(table);
    QCOMPARE(addRecord(s.a, table, smp.fields), 0);
    const Position pos = s.a.position(table, 0);
    const RecordBuffer savedA = s.a.rec(table);

    // Station B reads the same record, changes it and saves first.
    QCOMPARE(s.b.reget(table, pos), 0);
    const RecordBuffer savedB = s.b.rec(table);
    s.b.set({table, smp.changed}, T("by B"));
    QCOMPARE(GuardedUpdate(s.b, table, savedB), 0);
    const RecordBuffer theirs = s.b.rec(table);

    // Station A's save of its own change is refused, and A then sees B's version.
    s.a.set({table, smp.changed}, T("by A"));
    {
        qbtest::ScriptedDialogs dialogs;
        dialogs.expectMessage("Update Operation Error", AnswerOk, changedText);
        QCOMPARE(GuardedUpdate(s.a, table, savedA), 1);
    }
    QVERIFY(s.a.rec(table) == theirs);
    QVERIFY(stored(s.file, table, pos) == theirs);
    // A retry against the same saved copy is refused again.
    {
        qbtest::ScriptedDialogs dialogs;
        dialogs.expectMessage("Update Operation Error", AnswerOk, changedText);
        QCOMPARE(GuardedUpdate(s.a, table, savedA), 1);
    }
    // No lock outlives the calls: B can take a write transaction at once, and lock the record.
    QCOMPARE(s.b.begin(table, 0), 0);
    QCOMPARE(s.b.reget(table, pos), 0);
    QCOMPARE(s.b.rollback(table), 0);
}

void GuardedTest::refusedWhenDeletedElsewhere()
{
    TwoStations s(engine_, {TableId::Helpids});
    QB_READY(s.file);
    const auto H = TableId::Helpids;
    QCOMPARE(addRecord(s.a, H, {"HLP_GONE", "Tally", "Gone"}), 0);
    const RecordBuffer saved = s.a.rec(H);
    QCOMPARE(s.b.reget(H, s.a.position(H, 0)), 0);
    {
        qbtest::ScriptedDialogs none;
        QCOMPARE(GuardedDelete(s.b, H), 0);
    }
    s.a.set({H, HEL::PROCEDURENAME}, T("Edited"));
    {
        qbtest::ScriptedDialogs dialogs;
        dialogs.expectMessage("Update Operation Error", AnswerOk,
                              "An error (Record Not Available (33)) was experienced when attempting to update a "
                              "record from the file.  Probable Cause: Record Changed/Deleted by Another Station.");
        QCOMPARE(GuardedUpdate(s.a, H, saved), 1);
    }
    QCOMPARE(s.a.errorCode(), int(RecordNotAvailable));
    QCOMPARE(readAll(s.b, H, HEL::HELPKEY, HEL::HELPIDS), QStringList()); // nothing came back
}

void GuardedTest::notesTakePartInTheComparison()
{
    TwoStations s(engine_, {TableId::Ctext});
    QB_READY(s.file);
    const auto C = TableId::Ctext;
    QCOMPARE(addRecord(s.a, C, {"src/notes.txt", "Tally"}, "first notes"), 0);
    const RecordBuffer savedA = s.a.rec(C);
    QCOMPARE(s.b.reget(C, s.a.position(C, 0)), 0);
    const RecordBuffer savedB = s.b.rec(C);
    // Only the notes change at either station; the notes differ only in the last of 1000 places.
    Text notes = fitted(T("first notes"), 1000);
    notes[999] = U'B';
    s.b.memo() = notes;
    QCOMPARE(GuardedUpdate(s.b, C, savedB), 0);
    s.a.memo() = fitted(T("A's notes"), 1000);
    {
        qbtest::ScriptedDialogs dialogs;
        dialogs.expectMessage("Update Operation Error", AnswerOk, changedText);
        QCOMPARE(GuardedUpdate(s.a, C, savedA), 1);
    }
    QCOMPARE(s.a.memo(), notes);
}

void GuardedTest::saveWithoutChangeWrites_data()
{
    refusedWhenChangedElsewhere_data();
}

void GuardedTest::saveWithoutChangeWrites()
{
    QFETCH(TableId, table);
    TwoStations s(engine_, {table});
    QB_READY(s.file);
    QCOMPARE(addRecord(s.a, table, sample(table).fields), 0);
    const RecordBuffer saved = s.a.rec(table);
    const Position pos = s.a.position(table, 0);
    // What another connection sees of the record's last write: SQLite's data_version of the file, the
    // server's transaction id of the row.
    sqlite3* watcher = nullptr;
    if (engine_ == Engine::Sqlite)
        QCOMPARE(sqlite3_open(s.file.path().toUtf8().constData(), &watcher), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(watcher, sqlite3_close);
    const std::int64_t id = decodePosition(pos)->id;
    auto dataVersion = [&] {
        if (engine_ == Engine::Postgres)
            return s.file.queryInt(QStringLiteral("SELECT xmin::text::bigint FROM %1 WHERE id = %2")
                                       .arg(QString::fromStdString(tableDef(table).name))
                                       .arg(id));
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &st, nullptr);
        const qint64 v = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return v;
    };
    const qint64 before = dataVersion();
    qbtest::ScriptedDialogs none;
    QCOMPARE(GuardedUpdate(s.a, table, saved), 0);
    QCOMPARE(s.a.errorCode(), 0);
    QVERIFY(dataVersion() != before);
    QVERIFY(stored(s.file, table, pos) == saved);
}

void GuardedTest::collisionOnWriteIsReported()
{
    TwoStations s(engine_, {TableId::Icons});
    QB_READY(s.file);
    const auto I = TableId::Icons;
    QCOMPARE(addRecord(s.a, I, {"a.ico", "Tally"}), 0);
    QCOMPARE(addRecord(s.a, I, {"b.ico", "Tally"}), 0);
    const RecordBuffer saved = s.a.rec(I);
    s.a.set({I, ICO::ICONS}, T("A.ICO")); // the same file under the same project, in other case
    const RecordBuffer edited = s.a.rec(I);
    {
        qbtest::ScriptedDialogs dialogs;
        dialogs.expectMessage("Update Operation Error", AnswerOk,
                              "An error (Creates Duplicate Key (40)) was experienced when attempting to update a "
                              "record from the file.  Probable Cause: icons.");
        QCOMPARE(GuardedUpdate(s.a, I, saved), 1);
    }
    QVERIFY(s.a.rec(I) == edited); // the user's edit is kept for another try
    QCOMPARE(readAll(s.b, I, ICO::ICONPROJECTKEY, ICO::ICONS), QStringList({"a.ico", "b.ico"}));
}

void GuardedTest::onlyTheIdentifiedRecordChanges()
{
    TwoStations s(engine_, {TableId::Helpids});
    QB_READY(s.file);
    const auto H = TableId::Helpids;
    // The same help ID under two projects: equal values in the first key.
    QCOMPARE(addRecord(s.a, H, {"HLP_MAIN", "One", "First"}), 0);
    QCOMPARE(addRecord(s.a, H, {"HLP_MAIN", "Two", "Second"}), 0);
    QCOMPARE(addRecord(s.a, H, {"HLP_MAIN", "Three", "Third"}), 0);
    QVERIFY(find(s.a, H, HEL::HELPIDS, "HLP_MAIN"));
    QCOMPARE(s.a.next(H), 0); // the second of the three
    QCOMPARE(trimmedQ(s.a.field(H, HEL::PROJECTNAME)), QStringLiteral("Two"));
    const RecordBuffer saved = s.a.rec(H);
    s.a.set({H, HEL::HELPIDS}, T("HLP_RENAMED")); // the user edits the key field itself
    qbtest::ScriptedDialogs none;
    QCOMPARE(GuardedUpdate(s.a, H, saved), 0);
    QCOMPARE(readAll(s.b, H, HEL::HELPPROJECTKEY, HEL::HELPIDS), QStringList({"HLP_MAIN", "HLP_MAIN", "HLP_RENAMED"}));
    QCOMPARE(readAll(s.b, H, HEL::HELPPROJECTKEY, HEL::PROJECTNAME), QStringList({"One", "Three", "Two"}));
    // Deleting one of equal values removes that one alone.
    QVERIFY(find(s.a, H, HEL::HELPIDS, "HLP_MAIN"));
    QCOMPARE(s.a.next(H), 0);
    QCOMPARE(trimmedQ(s.a.field(H, HEL::PROJECTNAME)), QStringLiteral("Three"));
    QCOMPARE(GuardedDelete(s.a, H), 0);
    QCOMPARE(readAll(s.b, H, HEL::HELPPROJECTKEY, HEL::PROJECTNAME), QStringList({"One", "Two"}));
}

void GuardedTest::deleteOfARecordDeletedElsewhereFails()
{
    TwoStations s(engine_, {TableId::Procedures});
    QB_READY(s.file);
    const auto P = TableId::Procedures;
    QCOMPARE(addRecord(s.a, P, {"Browse", "Tally", "data.tps"}), 0);
    QCOMPARE(addRecord(s.a, P, {"Browse", "Other", "data.tps"}), 0);
    QVERIFY(find(s.a, P, PRC::PROCEDURENAME, "Browse"));
    QCOMPARE(s.b.reget(P, s.a.position(P, 0)), 0);
    qbtest::ScriptedDialogs dialogs;
    QCOMPARE(GuardedDelete(s.b, P), 0);
    dialogs.expectMessage("Delete Operation Error", AnswerOk, goneBeforeDeleteText("Procedures"));
    QCOMPARE(GuardedDelete(s.a, P), 1);
    // The other record of the same name is untouched.
    QCOMPARE(readAll(s.b, P, PRC::PROCEDUREPROJECTKEY, PRC::PROJECTNAME), QStringList({"Other"}));
}

void GuardedTest::projectRenameAndDeleteLeaveItsRecords()
{
    TwoStations s(engine_, {TableId::Projects, TableId::Helpids});
    QB_READY(s.file);
    const auto P = TableId::Projects;
    const auto H = TableId::Helpids;
    QCOMPARE(addRecord(s.a, P, {"Alpha", ""}), 0);
    QCOMPARE(addRecord(s.a, H, {"HLP_ONE", "Alpha", ""}), 0);
    QCOMPARE(addRecord(s.a, H, {"HLP_TWO", "Alpha", ""}), 0);
    qbtest::ScriptedDialogs none;
    QVERIFY(find(s.a, P, PRJ::PROJECTNAME, "Alpha"));
    const RecordBuffer saved = s.a.rec(P);
    s.a.set({P, PRJ::PROJECTNAME}, T("Beta"));
    QCOMPARE(GuardedUpdate(s.a, P, saved), 0);
    QCOMPARE(readAll(s.b, P, PRJ::PROJECTKEY, PRJ::PROJECTNAME), QStringList({"Beta"}));
    QCOMPARE(readAll(s.b, H, HEL::HELPPROJECTKEY, HEL::PROJECTNAME), QStringList({"Alpha", "Alpha"}));
    QVERIFY(find(s.a, P, PRJ::PROJECTNAME, "Beta"));
    QCOMPARE(GuardedDelete(s.a, P), 0);
    QCOMPARE(readAll(s.b, P, PRJ::PROJECTKEY, PRJ::PROJECTNAME), QStringList());
    QCOMPARE(readAll(s.b, H, HEL::HELPKEY, HEL::HELPIDS), QStringList({"HLP_ONE", "HLP_TWO"}));
}

void SqliteGuardedTest::lockedFileRefusesTheWrite()
{
    TempStore file(Engine::Sqlite);
    auto st = file.station(100);
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    TableUse use(ctx, {TableId::Helpids});
    QCOMPARE(addRecord(ctx, TableId::Helpids, {"HLP_MAIN", "Tally", "Main"}), 0);
    const RecordBuffer saved = ctx.rec(TableId::Helpids);
    // Another program holds the write lock for longer than the transaction waits.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(file.path().toUtf8().constData(), &other), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(other, sqlite3_close);
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, T("Edited"));
    dialogs.expectMessage("Update Operation Error", AnswerOk,
                          "An error (database is locked (5)) was experienced when attempting to update a record from "
                          "the file.  Probable Cause: Database Busy.");
    QCOMPARE(GuardedUpdate(ctx, TableId::Helpids, saved), 1);
    dialogs.expectMessage("Delete Operation Error", AnswerOk,
                          "An error (database is locked (5)) was experienced when attempting to delete a record from "
                          "the file HelpIds.  Probable Cause: Database Busy.");
    QCOMPARE(GuardedDelete(ctx, TableId::Helpids), 1);
    QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(readAll(ctx, TableId::Helpids, HEL::HELPKEY, HEL::PROCEDURENAME), QStringList({"Main"}));
}

void SqliteGuardedTest::failedCommitKeepsNothing_data()
{
    QTest::addColumn<TableId>("table");
    QTest::addColumn<bool>("change"); // else delete
    QTest::addColumn<QString>("text");
    const QString error = QStringLiteral("An error (disk I/O error (778)) was experienced when attempting to ");
    QTest::newRow("change of a help ID") << TableId::Helpids << true
                                         << error + "update a record from the file.  Probable Cause: HelpIds.";
    QTest::newRow("change of a file and its notes")
        << TableId::Ctext << true << error + "update a record from the file.  Probable Cause: ctext.";
    QTest::newRow("delete of a help ID") << TableId::Helpids << false
                                         << error + "delete a record from the file HelpIds.";
}

// Everything up to the commit goes through, and then the log cannot be written: the user is told,
// the stored record is as it was for every station, the lock is free, and the same write goes
// through once there is room again.
void SqliteGuardedTest::failedCommitKeepsNothing()
{
    QFETCH(TableId, table);
    QFETCH(bool, change);
    QFETCH(QString, text);
    TwoStations s(Engine::Sqlite, {table});
    const Sample rec = sample(table);
    QCOMPARE(addRecord(s.a, table, rec.fields, QStringLiteral("notes as stored")), 0);
    const RecordBuffer saved = s.a.rec(table);
    const Position pos = s.a.position(table, 0);
    if (change) {
        s.a.set({table, rec.changed}, T("Edited"));
        if (!s.a.def(table).memoName.empty())
            s.a.rec(table).memo = fitted(T("notes edited"), s.a.def(table).memoWidth);
    }
    const RecordBuffer edited = s.a.rec(table);
    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage(change ? "Update Operation Error" : "Delete Operation Error", AnswerOk, text);
    int result = 0;
    {
        NoRoomOnDisk full;
        QVERIFY(full.ok());
        result = change ? GuardedUpdate(s.a, table, saved) : GuardedDelete(s.a, table);
    }
    QCOMPARE(result, 1);
    QCOMPARE(dialogs.pending(), 0);
    QCOMPARE(stored(s.file, table, pos), saved);
    s.b.clear(table);
    QCOMPARE(s.b.reget(table, pos), 0);
    QCOMPARE(s.b.rec(table), saved);
    QCOMPARE(rawExec(s.file.path(), QStringLiteral("BEGIN IMMEDIATE; ROLLBACK;")), QString());
    // The buffer still holds what the user asked for, and asking again writes it.
    qbtest::ScriptedDialogs none; // stored() took the others away
    QCOMPARE(s.a.rec(table), edited);
    QCOMPARE(change ? GuardedUpdate(s.a, table, saved) : GuardedDelete(s.a, table), 0);
    s.b.clear(table);
    if (change) {
        QCOMPARE(s.b.reget(table, pos), 0);
        QCOMPARE(s.b.rec(table), edited);
    } else {
        QCOMPARE(s.b.reget(table, pos), int(RecordNotAvailable));
    }
}

enum Refusal { ChangedElsewhere, DeletedBeforeUpdate, WriteCollides, DeletedBeforeDelete };

void GuardedTest::noLockWhileTheUserReadsTheMessage_data()
{
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("text");
    QTest::newRow("changed elsewhere") << int(ChangedElsewhere) << changedText;
    QTest::newRow("deleted before the update")
        << int(DeletedBeforeUpdate)
        << "An error (Record Not Available (33)) was experienced when attempting to update a record from the file.  "
           "Probable Cause: Record Changed/Deleted by Another Station.";
    QTest::newRow("write collides")
        << int(WriteCollides)
        << "An error (Creates Duplicate Key (40)) was experienced when attempting to update a record from the file.  "
           "Probable Cause: icons.";
    QTest::newRow("deleted before the delete") << int(DeletedBeforeDelete) << goneBeforeDeleteText("icons");
}

void GuardedTest::noLockWhileTheUserReadsTheMessage()
{
    // A message waits for the user as long as he likes; other stations must be able to save meanwhile.
    QFETCH(int, refusal);
    QFETCH(QString, text);
    const auto I = TableId::Icons;
    TwoStations s(engine_, {I});
    QB_READY(s.file);
    QCOMPARE(addRecord(s.a, I, {"a.ico", "Tally"}), 0);
    QCOMPARE(addRecord(s.a, I, {"b.ico", "Tally"}), 0);
    const RecordBuffer saved = s.a.rec(I);
    const Position pos = s.a.position(I, 0);
    if (refusal != WriteCollides)
        QCOMPARE(s.b.reget(I, pos), 0);
    if (refusal == ChangedElsewhere) {
        const RecordBuffer savedB = s.b.rec(I);
        s.b.set({I, ICO::PROJECTNAME}, T("Other"));
        QCOMPARE(GuardedUpdate(s.b, I, savedB), 0);
    } else if (refusal != WriteCollides) {
        QCOMPARE(GuardedDelete(s.b, I), 0);
    }
    s.a.set({I, ICO::ICONS}, T(refusal == WriteCollides ? "A.ICO" : "c.ico"));
    LockProbe probe(s.file, I);
    if (refusal == DeletedBeforeDelete)
        QCOMPARE(GuardedDelete(s.a, I), 1);
    else
        QCOMPARE(GuardedUpdate(s.a, I, saved), 1);
    QCOMPARE(probe.texts, QStringList{text});
    QCOMPARE(probe.lockWhileShown, QStringList{QString()});
}

void GuardedTest::goneRecordAfterReadingOn_data()
{
    QTest::addColumn<bool>("change");
    QTest::newRow("delete") << false;
    QTest::newRow("change") << true;
}

// A page fill reads on past the highlighted record into another project's; another copy of the
// program then deletes the highlighted one. The write must not land on the record read last.
void GuardedTest::goneRecordAfterReadingOn()
{
    QFETCH(bool, change);
    const auto H = TableId::Helpids;
    TwoStations s(engine_, {H});
    QB_READY(s.file);
    QCOMPARE(addRecord(s.a, H, {"A01", "Alpha", "AlphaProc"}), 0);
    QCOMPARE(addRecord(s.a, H, {"A02", "Alpha", "AlphaProc"}), 0);
    QCOMPARE(addRecord(s.a, H, {"B01", "Beta", "BetaProc"}), 0);
    QCOMPARE(s.a.setStart(H, HEL::HELPPROJECTKEY), 0);
    QCOMPARE(s.a.next(H), 0);
    QCOMPARE(s.a.next(H), 0);
    const Position highlighted = s.a.position(H, HEL::HELPPROJECTKEY);
    const RecordBuffer row = s.a.rec(H);
    QCOMPARE(s.a.next(H), 0); // B01, the last record read
    QCOMPARE(s.file.otherStation(QStringLiteral("DELETE FROM helpids WHERE helpids = 'A02'")), QStringList());

    // The re-read before the action fails; the buffer holds the row as the list shows it.
    QCOMPARE(s.a.reget(H, highlighted), int(RecordNotAvailable));
    s.a.rec(H) = row;
    qbtest::ScriptedDialogs dialogs;
    if (change) {
        s.a.set({H, HEL::PROCEDURENAME}, T("Edited"));
        dialogs.expectMessage("Update Operation Error", AnswerOk, goneBeforeUpdateText);
        QCOMPARE(GuardedUpdate(s.a, H, row), 1);
    } else {
        dialogs.expectMessage("Delete Operation Error", AnswerOk, goneBeforeDeleteText("HelpIds"));
        QCOMPARE(GuardedDelete(s.a, H), 1);
    }
    QCOMPARE(s.file.otherStation(QStringLiteral("SELECT helpids, procedurename FROM helpids ORDER BY id")),
             QStringList({"A01|AlphaProc", "B01|BetaProc"}));
}

void GuardedTest::positionNamesOnlyItsOwnRecord_data()
{
    goneRecordAfterReadingOn_data();
}

// Another station deletes the newest record and adds it again; a position of the deleted record
// must not name the new one, even though it holds the same key values.
void GuardedTest::positionNamesOnlyItsOwnRecord()
{
    QFETCH(bool, change);
    const auto H = TableId::Helpids;
    TwoStations s(engine_, {H});
    QB_READY(s.file);
    QCOMPARE(addRecord(s.a, H, {"OLD", "Alpha", "Proc"}), 0);
    QCOMPARE(addRecord(s.a, H, {"NEWEST", "Alpha", "Proc"}), 0);
    const Position pos = s.a.position(H, 0);
    const RecordBuffer saved = s.a.rec(H);
    {
        qbtest::ScriptedDialogs none;
        QCOMPARE(s.b.regetExact(H, pos), 0);
        QCOMPARE(GuardedDelete(s.b, H), 0);
        QCOMPARE(addRecord(s.b, H, {"NEWEST", "Alpha", "Other"}), 0);
    }
    QCOMPARE(s.a.regetExact(H, pos), int(RecordNotAvailable));
    QCOMPARE(s.a.reget(H, pos), int(RecordNotAvailable));
    s.a.rec(H) = saved;
    qbtest::ScriptedDialogs dialogs;
    if (change) {
        s.a.set({H, HEL::PROCEDURENAME}, T("Edited"));
        dialogs.expectMessage("Update Operation Error", AnswerOk, goneBeforeUpdateText);
        QCOMPARE(GuardedUpdate(s.a, H, saved), 1);
    } else {
        dialogs.expectMessage("Delete Operation Error", AnswerOk, goneBeforeDeleteText("HelpIds"));
        QCOMPARE(GuardedDelete(s.a, H), 1);
    }
    QCOMPARE(readAll(s.b, H, HEL::HELPKEY, HEL::PROCEDURENAME), QStringList({"Other", "Proc"}));
}

// Another station changes the key values of the record the user is about to delete: it is no
// longer the record the user saw, so it is kept, and the user is told why.
void GuardedTest::deleteOfARecordWhoseKeyChangedElsewhere()
{
    const auto H = TableId::Helpids;
    TwoStations s(engine_, {H});
    QB_READY(s.file);
    QCOMPARE(addRecord(s.a, H, {"HLP_MAIN", "Tally", "Main"}), 0);
    QCOMPARE(s.b.reget(H, s.a.position(H, 0)), 0);
    const RecordBuffer savedB = s.b.rec(H);
    s.b.set({H, HEL::HELPIDS}, T("HLP_RENAMED"));
    QCOMPARE(GuardedUpdate(s.b, H, savedB), 0);

    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage("Delete Operation Error", AnswerOk,
                          "An error (Record Not Available (33)) was experienced when attempting to delete a record "
                          "from the file HelpIds.  Probable Cause: Record Changed by Another Station.");
    QCOMPARE(GuardedDelete(s.a, H), 1);
    QCOMPARE(readAll(s.b, H, HEL::HELPKEY, HEL::HELPIDS), QStringList{"HLP_RENAMED"});
}

void GuardedTest::deleteOfARecordChangedElsewhere_data()
{
    QTest::addColumn<TableId>("table");
    QTest::addColumn<bool>("notes"); // B changes only the notes
    for (TableId t : {TableId::Projects, TableId::Ctext, TableId::Icons, TableId::Procedures, TableId::Helpids})
        QTest::newRow(tableDef(t).name.c_str()) << t << false;
    QTest::newRow("ctext notes") << TableId::Ctext << true;
}

// Another station changes a field outside the key (or only the notes) of the record the user saw and
// is about to delete: the record stays, with that change, and the user is told why.
void GuardedTest::deleteOfARecordChangedElsewhere()
{
    QFETCH(TableId, table);
    QFETCH(bool, notes);
    TwoStations s(engine_, {table});
    QB_READY(s.file);
    const Sample smp = sample(table);
    QCOMPARE(addRecord(s.a, table, smp.fields, table == TableId::Ctext ? QStringLiteral("notes") : QString()), 0);
    const Position pos = s.a.position(table, 0);
    const RecordBuffer seen = s.a.rec(table);
    QCOMPARE(s.b.reget(table, pos), 0);
    const RecordBuffer savedB = s.b.rec(table);
    if (notes)
        s.b.memo() = fitted(T("B's notes"), 1000);
    else
        s.b.set({table, smp.changed}, T("by B"));
    QCOMPARE(GuardedUpdate(s.b, table, savedB), 0);
    const RecordBuffer theirs = s.b.rec(table);

    // Re-read just before the delete, as a browse does, the buffer holds B's version: the delete
    // compares with the record as the user saw it.
    QCOMPARE(s.a.reget(table, pos), 0);
    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage("Delete Operation Error", AnswerOk,
                          "An error (Record Not Available (33)) was experienced when attempting to delete a record "
                          "from the file " +
                              QString::fromStdString(tableDef(table).label) +
                              ".  Probable Cause: Record Changed by Another Station.");
    qb::Refusal why = qb::Refusal::None;
    QCOMPARE(GuardedDelete(s.a, table, seen, &why), 1);
    QCOMPARE(int(why), int(qb::Refusal::Changed));
    QVERIFY(s.a.rec(table) == theirs);
    QVERIFY(stored(s.file, table, pos) == theirs);
    // Seen as it is now, it goes.
    {
        qbtest::ScriptedDialogs none;
        QCOMPARE(GuardedDelete(s.a, table, theirs), 0);
    }
    QCOMPARE(s.a.reget(table, pos), int(RecordNotAvailable));
}

void SqliteGuardedTest::writeLockHeldElsewhere_data()
{
    QTest::addColumn<bool>("change");
    QTest::newRow("delete") << false;
    QTest::newRow("change") << true;
}

// Another program holds the write lock for longer than a guarded write waits, and changes the
// record meanwhile: the write is refused as busy, and the other program's change stands.
void SqliteGuardedTest::writeLockHeldElsewhere()
{
    QFETCH(bool, change);
    const auto H = TableId::Helpids;
    StationAndHolder s;
    QCOMPARE(addRecord(s.ctx, H, {"HLP_MAIN", "Tally", "Main"}), 0);
    const RecordBuffer saved = s.ctx.rec(H);
    QVERIFY(s.hold("UPDATE helpids SET procedurename = 'ByHolder' WHERE helpids = 'HLP_MAIN'"));
    QElapsedTimer waited;
    waited.start();
    if (change) {
        s.ctx.set({H, HEL::PROCEDURENAME}, T("ByStation"));
        s.dialogs.expectMessage("Update Operation Error", AnswerOk,
                                "An error (database is locked (5)) was experienced when attempting to update a "
                                "record from the file.  Probable Cause: Database Busy.");
        QCOMPARE(GuardedUpdate(s.ctx, H, saved), 1);
    } else {
        s.dialogs.expectMessage("Delete Operation Error", AnswerOk,
                                "An error (database is locked (5)) was experienced when attempting to delete a "
                                "record from the file HelpIds.  Probable Cause: Database Busy.");
        QCOMPARE(GuardedDelete(s.ctx, H), 1);
    }
    // It gave up only after its 2 seconds (the message is answered at once here).
    QVERIFY2(waited.elapsed() >= 1500, qPrintable(QString::number(waited.elapsed())));
    QVERIFY(s.letGoAfter(0));
    QVERIFY(s.committed());
    QCOMPARE(s.stored(), QStringList{"HLP_MAIN|ByHolder"});
}

void SqliteGuardedTest::writeLockLetGoWithinTheWait_data()
{
    writeLockHeldElsewhere_data();
}

// Another station holds the write lock and lets it go while a guarded write waits for it, well
// within the write's 2 seconds: the write waits on and goes through, beside the other's save.
void SqliteGuardedTest::writeLockLetGoWithinTheWait()
{
    QFETCH(bool, change);
    const auto H = TableId::Helpids;
    StationAndHolder s; // nothing is asked
    QCOMPARE(addRecord(s.ctx, H, {"HLP_MAIN", "Tally", "Main"}), 0);
    QCOMPARE(addRecord(s.ctx, H, {"HLP_OTHER", "Tally", "Other"}), 0);
    QVERIFY(find(s.ctx, H, HEL::HELPIDS, "HLP_MAIN"));
    const RecordBuffer saved = s.ctx.rec(H);
    QVERIFY(s.hold("UPDATE helpids SET procedurename = 'ByHolder' WHERE helpids = 'HLP_OTHER'"));
    QElapsedTimer waited;
    waited.start();
    // A second from now: the write below has begun waiting by then even on a loaded machine, and
    // its 2 seconds leave as much room after.
    QVERIFY(s.letGoAfter(1000));
    if (change) {
        s.ctx.set({H, HEL::PROCEDURENAME}, T("ByStation"));
        QCOMPARE(GuardedUpdate(s.ctx, H, saved), 0);
    } else {
        QCOMPARE(GuardedDelete(s.ctx, H), 0);
    }
    // It did not find the lock free: it waited until the other station let go.
    QVERIFY2(waited.elapsed() >= 1000, qPrintable(QString::number(waited.elapsed())));
    QVERIFY(s.committed());
    QCOMPARE(s.stored(),
             change ? QStringList({"HLP_MAIN|ByStation", "HLP_OTHER|ByHolder"}) : QStringList{"HLP_OTHER|ByHolder"});
}

void SqliteGuardedTest::logChangedUnderneath_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<bool>("peerKilled"); // the other station ends without folding its own log in
    QTest::addColumn<QString>("message"); // title, then text; empty: the caller reports it
    const QString error = QStringLiteral("An error (database log deleted or replaced underneath (1032)) was "
                                         "experienced when attempting to ");
    const QString update = "Update Operation Error\n" + error +
                           "update a record from the file.  Probable Cause: Database Changed Underneath.";
    const QString erase = "Delete Operation Error\n" + error +
                          "delete a record from the file HelpIds.  Probable Cause: Database Changed Underneath.";
    for (bool killed : {false, true}) {
        const char* peer = killed ? ", the other station killed" : "";
        QTest::addRow("change%s", peer) << "change" << killed << update;
        QTest::addRow("delete%s", peer) << "delete" << killed << erase;
        QTest::addRow("add%s", peer) << "add" << killed << QString();
    }
}

// Something in this process opened and closed the database's files, dropping the locks; another
// station then took itself for the last, folded the log into the file and deleted it, and saved a
// record of its own (if it was killed, that record is still in a new log). This station's next
// write would go into the deleted log, unseen by anyone: it is refused, the connection is made
// afresh without folding in or deleting anything, and the retry reaches the file.
void SqliteGuardedTest::logChangedUnderneath()
{
    QFETCH(QString, write);
    QFETCH(bool, peerKilled);
    QFETCH(QString, message);
    OneHelpIdStation s;
    QVERIFY(s.added);
    QVERIFY(qbtest::holdsLockOn(s.file.path()));

    QVERIFY(qbtest::openAndClose(s.file.path()));
    QVERIFY(qbtest::openAndClose(s.file.path() + "-shm"));
    QVERIFY(!qbtest::holdsLockOn(s.file.path()));
    QCOMPARE(qbtest::peerSql(s.file.path(), "SELECT count(*) FROM helpids"), QStringList{"1"});
    QVERIFY(!QFile::exists(s.file.path() + "-wal"));
    QCOMPARE(qbtest::runPeer({peerKilled ? "crash" : "sql", s.file.path(), insertPeerHelpId}).exitCode, 0);
    QCOMPARE(QFile::exists(s.file.path() + "-wal"), peerKilled);

    if (!message.isEmpty())
        s.dialogs.expectMessage(message.section('\n', 0, 0), AnswerOk, message.section('\n', 1));
    QVERIFY(writeHelpId(s.ctx, write, s.saved) != 0);
    QCOMPARE(s.ctx.error().fault, Fault::ChangedUnderneath);
    QCOMPARE(s.dialogs.pending(), 0);
    // The form's retry goes through on the new connection, which holds its locks again.
    QCOMPARE(writeHelpId(s.ctx, write, s.saved), 0);
    QVERIFY(qbtest::holdsLockOn(s.file.path()));

    const QStringList expected = afterWrite({"HLP_MAIN|Main", "HLP_PEER|Peer"}, write);
    QCOMPARE(qbtest::peerSql(s.file.path(), helpIdsQuery), expected);
    // Closing folds nothing stale into the file.
    s.leave();
    QCOMPARE(qbtest::peerSql(s.file.path(), helpIdsQuery), expected);
    QCOMPARE(qbtest::peerSql(s.file.path(), "PRAGMA integrity_check"), QStringList{"ok"});
}

// As above, this station's locks were lost; another station holds the write lock, and when it lets
// go it takes itself for the last: it folds the log into the file and deletes it while this
// station's guarded write still waits to begin. The lock the write then takes guards a log no one
// else reads: the write is refused, and the retry, on a new connection, reaches the file. (Should
// the write's wait find the lock free between the other's commit and its close, the other is not
// the last, the log stays, and the write goes through: as sound, so long as the save is in the
// file.)
void SqliteGuardedTest::logReplacedWhileTheWriteWaits()
{
    const auto H = TableId::Helpids;
    StationAndHolder s;
    QCOMPARE(addRecord(s.ctx, H, {"HLP_MAIN", "Tally", "Main"}), 0);
    const RecordBuffer saved = s.ctx.rec(H);
    QVERIFY(qbtest::openAndClose(s.file.path()));
    QVERIFY(qbtest::openAndClose(s.file.path() + "-shm"));
    QVERIFY(!qbtest::holdsLockOn(s.file.path()));
    QVERIFY(s.hold(insertPeerHelpId));
    // Committed and closed a second from now, while the write below waits (begun by then even on a
    // loaded machine, its 2 seconds leaving as much room after).
    QVERIFY(s.letGoAfter(1000));

    s.ctx.set({H, HEL::PROCEDURENAME}, T("Edited"));
    s.dialogs.expectMessage("Update Operation Error", AnswerOk,
                            "An error (database log deleted or replaced underneath (1032)) was experienced when "
                            "attempting to update a record from the file.  Probable Cause: Database Changed "
                            "Underneath.");
    const int first = GuardedUpdate(s.ctx, H, saved);
    QVERIFY(s.committed());
    if (first == 0) {
        s.dialogs.forgetExpected(); // the log stayed: the save must be in the file, as below
    } else {
        QCOMPARE(first, 1);
        QCOMPARE(s.ctx.error().fault, Fault::ChangedUnderneath);
        QCOMPARE(GuardedUpdate(s.ctx, H, saved), 0);
    }
    QCOMPARE(s.stored(), QStringList({"HLP_MAIN|Edited", "HLP_PEER|Peer"}));
}

void SqliteGuardedTest::databaseChangedUnderneath_data()
{
    QTest::addColumn<QString>("how"); // what another program does to the database's name
    QTest::addColumn<QString>("write");
    for (const char* how : {"replaced", "deleted", "renamed"})
        for (const char* write : {"change", "delete", "add"})
            QTest::addRow("%s, then a %s", how, write) << how << write;
}

// While the station runs, another program puts another database file in the place of its own
// (mv), deletes it (rm) or renames it (mv). The station's next write would go into the file it
// still has open and into the log under the name, which the name's new file would then read as
// its own pages (every other record of it reverted), or which no one reads again (the save lost).
// The write is refused; the log under the name is folded into the old file, wherever it went, and
// freed; the station then works on what the name gives now, and its retry goes there or is
// refused for want of a file. Nothing is made in the place of a deleted file.
void SqliteGuardedTest::databaseChangedUnderneath()
{
    QFETCH(QString, how);
    QFETCH(QString, write);
    OneHelpIdStation s;
    QVERIFY(s.added);
    QVERIFY(QFile::exists(s.file.path() + "-wal"));
    QTemporaryDir elsewhere;
    const QString other = elsewhere.filePath(QStringLiteral("tallydb.sqlite"));
    const QStringList others{"HLP_MAIN|Main", "HLP_OTHER|Other"};
    if (how == QLatin1String("replaced")) {
        QVERIFY(makeHelpIdFile(other, others));
        QVERIFY(run(QStringLiteral("mv"), {other, s.file.path()}));
    } else if (how == QLatin1String("renamed")) {
        QVERIFY(run(QStringLiteral("mv"), {s.file.path(), other}));
    } else {
        QVERIFY(run(QStringLiteral("rm"), {s.file.path()}));
    }

    const QString cause = QStringLiteral("database file deleted or replaced underneath");
    if (write != QLatin1String("add"))
        s.dialogs.expectMessage(write == QLatin1String("change") ? "Update Operation Error" : "Delete Operation Error",
                                AnswerOk,
                                (write == QLatin1String("change") ? underneathUpdate : underneathDelete).arg(cause));
    QVERIFY(writeHelpId(s.ctx, write, s.saved) != 0);
    QCOMPARE(s.ctx.error().fault, Fault::ChangedUnderneath);
    QCOMPARE(ErrorText(s.ctx.error()), cause + " (1032)");
    QCOMPARE(s.dialogs.pending(), 0);

    if (how != QLatin1String("replaced")) {
        // No log is left under the name for a file that comes there later; the renamed file holds
        // the save its log held; the retry finds no file.
        QVERIFY(!QFile::exists(s.file.path() + "-wal"));
        QVERIFY(!QFile::exists(s.file.path() + "-shm"));
        if (how == QLatin1String("renamed"))
            QCOMPARE(qbtest::peerSql(other, helpIdsQuery), QStringList{"HLP_MAIN|Main"});
        if (write == QLatin1String("change"))
            s.dialogs.expectMessage("Update Operation Error", AnswerOk,
                                    "An error (File Not Found (2)) was experienced when attempting to update a record "
                                    "from the file.  Probable Cause: HelpIds.");
        else if (write == QLatin1String("delete"))
            s.dialogs.expectMessage("Delete Operation Error", AnswerOk,
                                    "An error (File Not Found (2)) was experienced when attempting to delete a record "
                                    "from the file HelpIds.");
        QVERIFY(writeHelpId(s.ctx, write, s.saved) != 0);
        QCOMPARE(s.ctx.errorCode(), int(FileNotFound));
        QCOMPARE(s.dialogs.pending(), 0);
        s.leave();
        QVERIFY(!QFile::exists(s.file.path()));
        return;
    }
    // The file now under the name holds its own records, none of the old file's pages.
    QCOMPARE(s.file.otherStation(helpIdsQuery), others);
    QCOMPARE(writeHelpId(s.ctx, write, s.saved), 0);
    const QStringList expected = afterWrite(others, write);
    QCOMPARE(s.file.otherStation(helpIdsQuery), expected);
    s.leave();
    QCOMPARE(s.file.otherStation(helpIdsQuery), expected);
    QCOMPARE(s.file.otherStation(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

// As above, the file replaced; another station, in a process of its own, had saved into the old
// file and stays on it: its log, under the database's name, holds the old file's pages. The
// station's new connection does not read them as the new file's, and what it saves there stays
// when the other station leaves the old file.
void SqliteGuardedTest::replacedWhileAnotherStationKeepsTheOldFile()
{
    OneHelpIdStation s;
    QVERIFY(s.added);
    QProcess keeper;
    QVERIFY(qbtest::startPeer(keeper, {"keep", s.file.path(), insertPeerHelpId}));
    const auto stop = qScopeGuard([&keeper] {
        keeper.kill();
        keeper.waitForFinished();
    });
    QCOMPARE(qbtest::waitForLine(keeper, "kept"), QStringLiteral("kept"));
    QTemporaryDir elsewhere;
    const QString other = elsewhere.filePath(QStringLiteral("tallydb.sqlite"));
    const QStringList others{"HLP_MAIN|Main", "HLP_OTHER|Other"};
    QVERIFY(makeHelpIdFile(other, others));
    QVERIFY(run(QStringLiteral("mv"), {other, s.file.path()}));

    s.dialogs.expectMessage("Update Operation Error", AnswerOk,
                            underneathUpdate.arg("database file deleted or replaced underneath"));
    QCOMPARE(writeHelpId(s.ctx, "change", s.saved), 1);
    QCOMPARE(s.dialogs.pending(), 0);
    QCOMPARE(s.file.otherStation(helpIdsQuery), others);
    QCOMPARE(writeHelpId(s.ctx, "change", s.saved), 0);
    const QStringList expected = afterWrite(others, "change");
    QCOMPARE(s.file.otherStation(helpIdsQuery), expected);
    // The other station leaves the old file at last; the new one is as this station left it.
    keeper.write("go\n");
    QCOMPARE(qbtest::waitForLine(keeper, "closed"), QStringLiteral("closed"));
    QVERIFY(keeper.waitForFinished());
    QCOMPARE(keeper.exitCode(), 0);
    QCOMPARE(s.file.otherStation(helpIdsQuery), expected);
    QCOMPARE(s.file.otherStation(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

// Another program gives the database file a second name (a hard link) while the station runs. A
// station on that name would keep a log of its own beside this one's, each folded in over the
// other's saves: it is refused at open, and this station writes nothing until the name is gone.
void SqliteGuardedTest::secondNameMadeWhileRunning()
{
    OneHelpIdStation s;
    QVERIFY(s.added);
    QTemporaryDir elsewhere;
    const QString second = elsewhere.filePath(QStringLiteral("tallydb.sqlite"));
    QVERIFY(run(QStringLiteral("ln"), {s.file.path(), second}));

    const QString twoNames =
        QStringLiteral("the database file has 2 names (hard links): remove the others, or use a copy (0)");
    QProcess other;
    QVERIFY(qbtest::startPeer(other, {"open", second, "helpids"}));
    other.write("go\n");
    QVERIFY(other.waitForFinished());
    const QString told = QString::fromUtf8(other.readAllStandardOutput());
    QVERIFY2(told.contains("message: File Access Error: File (tallydb\\!helpids) could not be opened.  Error: " +
                           twoNames + ".\nhalt: Disk Error"),
             qPrintable(told));

    s.dialogs.expectMessage("Update Operation Error", AnswerOk,
                            underneathUpdate.arg("database file given a second name (hard link) underneath"));
    QCOMPARE(writeHelpId(s.ctx, "change", s.saved), 1);
    s.dialogs.expectMessage("Update Operation Error", AnswerOk,
                            "An error (" + twoNames +
                                ") was experienced when attempting to update a record from the file.  Probable Cause: "
                                "HelpIds.");
    QCOMPARE(writeHelpId(s.ctx, "change", s.saved), 1);
    QCOMPARE(s.dialogs.pending(), 0);
    QVERIFY(run(QStringLiteral("rm"), {second}));
    QCOMPARE(writeHelpId(s.ctx, "change", s.saved), 0);
    QCOMPARE(s.file.otherStation(helpIdsQuery), QStringList{"HLP_MAIN|Edited"});
}

// The database's folder reached through a symbolic link is the same database, with one log, for a
// station that names the folder and one that names the link.
void SqliteGuardedTest::folderThroughASymbolicLink()
{
    const auto H = TableId::Helpids;
    TempStore file(Engine::Sqlite);
    QTemporaryDir elsewhere;
    const QString link = elsewhere.filePath(QStringLiteral("team"));
    QVERIFY(QFile::link(file.folder(), link));
    auto viaLink = std::make_unique<Station>((link + "/tallydb.sqlite").toStdString());
    auto direct = file.station();
    Context a(*viaLink), b(*direct);
    qbtest::ScriptedDialogs dialogs;
    TableUse useA(a, {H}), useB(b, {H});
    QCOMPARE(addRecord(a, H, {"HLP_MAIN", "Tally", "Main"}), 0);
    const RecordBuffer savedA = a.rec(H);
    QVERIFY(find(b, H, HEL::HELPIDS, "HLP_MAIN"));
    QCOMPARE(writeHelpId(b, "change", b.rec(H)), 0);
    a.set({H, HEL::PROCEDURENAME}, T("By A"));
    dialogs.expectMessage("Update Operation Error", AnswerOk, changedText);
    QCOMPARE(GuardedUpdate(a, H, savedA), 1);
    QCOMPARE(writeHelpId(a, "add", {}), 0);
    QCOMPARE(readAll(b, H, HEL::HELPKEY, HEL::PROCEDURENAME), QStringList({"Edited", "New"}));
    QCOMPARE(file.otherStation(helpIdsQuery), QStringList({"HLP_MAIN|Edited", "HLP_NEW|New"}));
}

void PostgresGuardedTest::rowLockHeldElsewhere_data()
{
    QTest::addColumn<bool>("change");
    QTest::newRow("delete") << false;
    QTest::newRow("change") << true;
}

// Another program holds the record locked (it changed it and has not committed) for longer than a
// guarded write waits: the write is refused as busy, and the other program's change stands.
void PostgresGuardedTest::rowLockHeldElsewhere()
{
    QFETCH(bool, change);
    const auto H = TableId::Helpids;
    TempStore file(engine_);
    QB_READY(file);
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    TableUse use(ctx, {H});
    QCOMPARE(addRecord(ctx, H, {"HLP_MAIN", "Tally", "Main"}), 0);
    QCOMPARE(addRecord(ctx, H, {"HLP_OTHER", "Tally", "Other"}), 0);
    QVERIFY(find(ctx, H, HEL::HELPIDS, "HLP_MAIN"));
    const RecordBuffer saved = ctx.rec(H);
    qbtest::RawSession holder(file);
    QCOMPARE(holder.exec("BEGIN; UPDATE helpids SET procedurename = 'ByHolder' WHERE helpids = 'HLP_MAIN'"), QString());
    QElapsedTimer waited;
    waited.start();
    if (change) {
        ctx.set({H, HEL::PROCEDURENAME}, T("ByStation"));
        dialogs.expectMessage("Update Operation Error", AnswerOk,
                              "An error (canceling statement due to lock timeout (55P03)) was experienced when "
                              "attempting to update a record from the file.  Probable Cause: Database Busy.");
        QCOMPARE(GuardedUpdate(ctx, H, saved), 1);
    } else {
        dialogs.expectMessage("Delete Operation Error", AnswerOk,
                              "An error (canceling statement due to lock timeout (55P03)) was experienced when "
                              "attempting to delete a record from the file HelpIds.  Probable Cause: Database Busy.");
        QCOMPARE(GuardedDelete(ctx, H), 1);
    }
    QVERIFY2(waited.elapsed() >= 1900, qPrintable(QString::number(waited.elapsed()))); // the 2 seconds' wait
    // Another record is free meanwhile, for this station as for every other.
    QVERIFY(find(ctx, H, HEL::HELPIDS, "HLP_OTHER"));
    const RecordBuffer other = ctx.rec(H);
    ctx.set({H, HEL::PROCEDURENAME}, T("Free"));
    QCOMPARE(GuardedUpdate(ctx, H, other), 0);
    QCOMPARE(holder.exec("COMMIT"), QString());
    QCOMPARE(file.otherStation(QStringLiteral("SELECT procedurename FROM helpids ORDER BY id")),
             QStringList({"ByHolder", "Free"}));
}

// The save refused while another program held the record, tried again once it committed its
// change: the record is still the one the form took, so the retry finds it and is refused for the
// other program's change, which stands; the buffer then shows it.
void PostgresGuardedTest::retryAfterTheLockMeetsTheHoldersChange()
{
    const auto H = TableId::Helpids;
    TempStore file(engine_);
    QB_READY(file);
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    TableUse use(ctx, {H});
    QCOMPARE(addRecord(ctx, H, {"HLP_MAIN", "Tally", "Main"}), 0);
    QVERIFY(find(ctx, H, HEL::HELPIDS, "HLP_MAIN"));
    const RecordBuffer saved = ctx.rec(H);
    qbtest::RawSession holder(file);
    QCOMPARE(holder.exec("BEGIN; UPDATE helpids SET procedurename = 'ByHolder' WHERE helpids = 'HLP_MAIN'"), QString());
    ctx.set({H, HEL::PROCEDURENAME}, T("ByStation"));
    dialogs.expectMessage("Update Operation Error", AnswerOk);
    QCOMPARE(GuardedUpdate(ctx, H, saved), 1);
    QVERIFY2(dialogs.messages.back().text.contains("Database Busy"), qPrintable(dialogs.messages.back().text));
    QCOMPARE(holder.exec("COMMIT"), QString());
    dialogs.expectMessage("Update Operation Error", AnswerOk, changedText);
    QCOMPARE(GuardedUpdate(ctx, H, saved), 1);
    QCOMPARE(trimmedQ(ctx.field({H, HEL::PROCEDURENAME})), QStringLiteral("ByHolder"));
    QCOMPARE(file.otherStation(QStringLiteral("SELECT procedurename FROM helpids")), QStringList{"ByHolder"});
}

// Another program holds the whole table locked (as a repair of its keys does) for longer than a
// write waits: a read outside any transaction waits as long as a write would, and is then refused
// as busy by the server, which holds no session's settings through a pooler; the session goes on.
void PostgresGuardedTest::readWaitsForALockNoLongerThanAWrite()
{
    const auto H = TableId::Helpids;
    TempStore file(engine_);
    QB_READY(file);
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs; // a busy read is not told: the list shows what it has
    TableUse use(ctx, {H});
    QCOMPARE(addRecord(ctx, H, {"HLP_MAIN", "Tally", "Main"}), 0);
    qbtest::RawSession holder(file);
    QCOMPARE(holder.exec("BEGIN; LOCK TABLE helpids IN ACCESS EXCLUSIVE MODE"), QString());
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!find(ctx, H, HEL::HELPIDS, "HLP_MAIN"));
    QVERIFY2(waited.elapsed() >= 1900, qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(ErrorText(ctx.error()), QStringLiteral("canceling statement due to lock timeout (55P03)"));
    QCOMPARE(ctx.error().fault, Fault::Busy);
    QCOMPARE(holder.exec("COMMIT"), QString());
    QVERIFY(find(ctx, H, HEL::HELPIDS, "HLP_MAIN"));
}

QB_TEST(SqliteGuardedTest)
QB_TEST(PostgresGuardedTest)
QB_TEST(TransactionPoolGuardedTest)
QB_TEST(SessionPoolGuardedTest)
#include "tst_guarded.moc"
