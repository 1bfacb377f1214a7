// Opening the tables on first use: creating what is missing, repairing keys on request, and
// ending the program, after the message, on what cannot be repaired.
#include "data/context.h"
#include "data/guarded.h"
#include "data_fixture.h"
#include "earlier_layout.h"
#include "messages/messages.h"
#include "store/sqlite/sqlite_location.h"
#include "store/sqlite/sqlite_schema.h"
#include "support/peer.h"
#include "support/pending_events.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <unistd.h>

using namespace qb;
using namespace datatest;

namespace {

const QString helpName = QStringLiteral("tallydb\\!helpids");

// A file with a few help IDs in it, the table closed again.
void seedHelpIds(const TempFile& file)
{
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs quiet;
    TableUse use(ctx, {TableId::Helpids});
    for (const char* h : {"zeta", "Alpha", "mid", "BETA"})
        QCOMPARE(addRecord(ctx, TableId::Helpids, {h, "P1", "proc"}), 0);
}

// A file of `count` help IDs (every change folded into the file itself), then three leaf pages in
// the middle of the key the lists read overwritten, as a failing disk or another program might.
void seedDamagedHelpIds(const TempFile& file, int count)
{
    {
        auto st = file.station();
        Context ctx(*st);
        qbtest::ScriptedDialogs quiet;
        TableUse use(ctx, {TableId::Helpids});
        ctx.clear(TableId::Helpids);
    }
    const std::string sql = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                            std::to_string(count) +
                            ") INSERT INTO helpids (helpids, projectname, procedurename, k_helpids, k_projectname) "
                            "SELECT printf('HLP_%05d', x), 'P', 'Proc', printf('HLP_%05d', x), 'P' FROM n";
    QCOMPARE(rawExec(file.path, QString::fromStdString(sql)), QString());
    QVERIFY(!QFile::exists(file.path + "-wal")); // the last connection folded the log in
    const qint64 leaves = rawInt(file.path, "SELECT count(*) FROM dbstat WHERE name = 'helpids_helpprojectkey' AND "
                                            "pagetype = 'leaf'");
    QVERIFY(leaves > 10);
    QFile f(file.path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    for (qint64 i = leaves / 2; i < leaves / 2 + 3; ++i) {
        const qint64 page = rawInt(file.path, QStringLiteral("SELECT pageno FROM dbstat WHERE name = "
                                                             "'helpids_helpprojectkey' AND pagetype = 'leaf' ORDER "
                                                             "BY path LIMIT 1 OFFSET %1")
                                                  .arg(i));
        QVERIFY(page > 1);
        QVERIFY(f.seek((page - 1) * 4096));
        QCOMPARE(f.write(QByteArray(4096, '\x5a')), qint64(4096));
    }
}

// Opening the help IDs of the file ends the program with the message of a damaged file, and leaves
// the file as it was.
void refusedAsDamaged(const TempFile& file)
{
    const QByteArray before = fileBytes(file.path);
    {
        auto st = file.station();
        Context ctx(*st);
        qbtest::ScriptedDialogs dialogs;
        dialogs.expectMessage("File Access Error", AnswerOk,
                              "File (" + helpName +
                                  ") could not be opened.  Error: database disk image is malformed (11).");
        try {
            TableUse use(ctx, {TableId::Helpids});
            QFAIL("the damaged file was opened");
        } catch (const qbtest::Halted& h) {
            QCOMPARE(h.haltText, QStringLiteral("Disk Error"));
        }
    }
    QCOMPARE(fileBytes(file.path), before);
}

} // namespace

class OpenTableTest : public QObject {
    Q_OBJECT
private slots:
    void firstUseCreatesOnlyTheTablesAsked();
    void missingTableIsAddedBesideTheOthers();
    void openTwiceCountsAsSuccess();
    void fatal_data();
    void fatal();
    void invalidKeyAnsweredNoLeavesFile();
    void invalidKeyAnsweredYesRebuilds_data();
    void invalidKeyAnsweredYesRebuilds();
    void rebuildThatFailsEndsTheProgram();
    void networkFileSystems_data();
    void networkFileSystems();
    void twoStationsUpgradeAnEarlierTableTogether();
    void twoStationsCreateTheSameTableTogether_data();
    void twoStationsCreateTheSameTableTogether();
    void damagedFileIsRefusedOnOpening();
    void damageMetWhileReadingIsShownAndStopsWrites();
    void damageInTheMiddleIsFoundInTheBackground();
    void fileCutShortIsRefusedBySize();
    void fullDiskAtStartIsSaidToBeFull();
};

void OpenTableTest::firstUseCreatesOnlyTheTablesAsked()
{
    TempFile file;
    auto st = file.station();
    Context ctx(*st);
    QVERIFY(!QFile::exists(file.path)); // nothing touches the file before a table is opened
    qbtest::ScriptedDialogs dialogs;    // and first use asks nothing
    {
        TableUse use(ctx, {TableId::Helpids, TableId::Projects});
        QVERIFY(QFile::exists(file.path));
        QCOMPARE(sqlTables(file.path), QStringList({"helpids", "projects", "quillbox_layout"}));
        QCOMPARE(ctx.setStart(TableId::Helpids, HEL::HELPPROJECTKEY), 0);
        QCOMPARE(ctx.next(TableId::Helpids), int(RecordNotAvailable));
        QCOMPARE(ctx.setStart(TableId::Projects, PRJ::PROJECTKEY), 0);
        QCOMPARE(ctx.next(TableId::Projects), int(RecordNotAvailable));
    }
    QVERIFY(dialogs.messages.empty());
    QVERIFY(dialogs.notices.empty()); // a local folder gets no network warning
    // A table not used yet is created when a window first needs it.
    TableUse later(ctx, {TableId::Ctext});
    QCOMPARE(sqlTables(file.path), QStringList({"ctext", "helpids", "projects", "quillbox_layout"}));
}

void OpenTableTest::missingTableIsAddedBesideTheOthers()
{
    TempFile file;
    seedHelpIds(file);
    const QString before = rawExec(file.path, "SELECT 1"); // the file is sound
    QVERIFY(before.isEmpty());
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    TableUse use(ctx, {TableId::Icons, TableId::Helpids});
    QCOMPARE(sqlTables(file.path), QStringList({"helpids", "icons", "quillbox_layout"}));
    QCOMPARE(readAll(ctx, TableId::Helpids, HEL::HELPKEY, HEL::HELPIDS), QStringList({"Alpha", "BETA", "mid", "zeta"}));
    QVERIFY(dialogs.messages.empty());
}

void OpenTableTest::openTwiceCountsAsSuccess()
{
    TempFile file;
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    OpenTable(ctx, TableId::Projects);
    OpenTable(ctx, TableId::Projects); // the driver answers "already open"; nothing is shown
    QCOMPARE(ctx.errorCode(), int(AlreadyOpen));
    QVERIFY(st->table(TableId::Projects).isOpen());
    QVERIFY(dialogs.messages.empty());
    st->table(TableId::Projects).close();
}

void OpenTableTest::fatal_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("halt");
    QTest::newRow("not a database") << "garbage"
                                    << "Invalid File"
                                    << "Error: (Invalid File (47)) accessing " + helpName +
                                           ".  Press OK to end this application."
                                    << "Invalid File!";
    QTest::newRow("columns do not match")
        << "columns"
        << "Invalid File"
        << "Error: (Invalid File (47)) accessing " + helpName + ".  Press OK to end this application."
        << "Invalid File!";
    QTest::newRow("locked by another program")
        << "locked"
        << "File Access Error"
        << "File (" + helpName + ") could not be opened.  Error: database is locked (5)."
        << "Disk Error";
    // Under each name the engine keeps a log of its own: two stations, one on each name, would each
    // fold theirs in over the other's saves.
    QTest::newRow("a second name (hard link)")
        << "linked"
        << "File Access Error"
        << "File (" + helpName +
               ") could not be opened.  Error: the database file has 2 names (hard links): remove the others, or use "
               "a copy (0)."
        << "Disk Error";
    QTest::newRow("file cannot be created")
        << "no directory"
        << "File Creation Error"
        << "Error: (unable to open database file (14)) creating " + helpName + ".  Press OK to end this application."
        << "File Creation Error!";
}

void OpenTableTest::fatal()
{
    QFETCH(QString, fixture);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, halt);
    TempFile file;
    QString path = file.path;
    sqlite3* locker = nullptr;
    if (fixture == "garbage") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, '\x5a'));
    } else if (fixture == "columns") {
        QCOMPARE(rawExec(path, "CREATE TABLE helpids (id INTEGER PRIMARY KEY, helpids TEXT, projectname TEXT)"),
                 QString());
    } else if (fixture == "locked") {
        seedHelpIds(file);
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &locker), SQLITE_OK);
        QCOMPARE(sqlite3_exec(locker, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
                 SQLITE_OK);
    } else if (fixture == "linked") {
        seedHelpIds(file);
        QCOMPARE(
            ::link(QFile::encodeName(path).constData(), QFile::encodeName(file.dir.filePath("b.sqlite")).constData()),
            0);
    } else if (fixture == "no directory") {
        path = file.dir.filePath("missing/tallydb.sqlite");
    }
    const QByteArray before = fileBytes(path);
    Station st(path.toStdString(), DatabaseOptions{100});
    Context ctx(st);
    {
        qbtest::ScriptedDialogs dialogs;
        dialogs.expectMessage(title, AnswerOk, text);
        bool halted = false;
        try {
            // With a sound table taken first, the failure of the second must release it again.
            TableUse use(ctx, fixture == "columns" ? std::vector{TableId::Projects, TableId::Helpids}
                                                   : std::vector{TableId::Helpids, TableId::Projects});
        } catch (const qbtest::Halted& h) {
            halted = true;
            QCOMPARE(h.haltText, halt);
        }
        QVERIFY(halted);
    }
    // The counters are as before the attempt, so nothing stays held.
    QCOMPARE(st.useCount(TableId::Helpids), 0);
    QCOMPARE(st.useCount(TableId::Projects), 0);
    QVERIFY(!st.table(TableId::Projects).isOpen());
    if (locker)
        sqlite3_close(locker);
    if (fixture == "garbage" || fixture == "linked")
        QCOMPARE(fileBytes(path), before);
}

void OpenTableTest::invalidKeyAnsweredNoLeavesFile()
{
    TempFile file;
    seedHelpIds(file);
    QCOMPARE(rawExec(file.path, "DROP INDEX helpids_helpkey"), QString());
    const QByteArray before = fileBytes(file.path);
    QVERIFY(!before.isEmpty());
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage("Invalid Key", AnswerNo, helpName + " key file is invalid.  Do you want to rebuild the key?");
    try {
        OpenTable(ctx, TableId::Helpids);
        QFAIL("the program did not end");
    } catch (const qbtest::Halted& h) {
        QCOMPARE(h.haltText, QStringLiteral("Invalid Key!"));
    }
    QVERIFY(!st->table(TableId::Helpids).isOpen());
    st.reset();
    QCOMPARE(fileBytes(file.path), before);
}

void OpenTableTest::invalidKeyAnsweredYesRebuilds_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("index dropped") << "DROP INDEX helpids_helpprojectkey";
    QTest::newRow("index redefined") << "DROP INDEX helpids_helpkey; CREATE INDEX helpids_helpkey ON helpids (helpids)";
    QTest::newRow("folded copies stale") << "DROP INDEX helpids_helpkey; UPDATE helpids SET k_helpids = 'A' || id";
}

void OpenTableTest::invalidKeyAnsweredYesRebuilds()
{
    QFETCH(QString, damage);
    TempFile file;
    seedHelpIds(file);
    QCOMPARE(rawExec(file.path, damage), QString());
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage("Invalid Key", AnswerYes);
    TableUse use(ctx, {TableId::Helpids});
    QCOMPARE(ctx.errorCode(), 0);
    QCOMPARE(readAll(ctx, TableId::Helpids, HEL::HELPKEY, HEL::HELPIDS), QStringList({"Alpha", "BETA", "mid", "zeta"}));
    // The repaired keys refuse a duplicate again.
    QCOMPARE(addRecord(ctx, TableId::Helpids, {"alpha", "p1", ""}), int(DuplicateKey));
}

void OpenTableTest::rebuildThatFailsEndsTheProgram()
{
    TempFile file;
    seedHelpIds(file);
    // Two records that only differ in case cannot both stand under a unique key.
    QCOMPARE(rawExec(file.path, "DROP INDEX helpids_helpprojectkey_unique; "
                                "INSERT INTO helpids (helpids, projectname, procedurename, k_helpids, k_projectname) "
                                "VALUES ('ALPHA', 'p1', '', 'X', 'Y')"),
             QString());
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage("Invalid Key", AnswerYes)
        .expectMessage("Key Rebuild Error", AnswerOk,
                       "Error: (Creates Duplicate Key (40)) repairing key for " + helpName +
                           ".  Press OK to end this application.");
    try {
        TableUse use(ctx, {TableId::Helpids});
        QFAIL("the program did not end");
    } catch (const qbtest::Halted& h) {
        QCOMPARE(h.haltText, QStringLiteral("Error Rebuilding Key!"));
    }
    // The failed repair was rolled back: the records are all still there.
    QCOMPARE(rawInt(file.path, "SELECT count(*) FROM helpids"), qint64(5));
    QCOMPARE(rawInt(file.path, "SELECT count(*) FROM helpids WHERE k_helpids = 'X'"), qint64(1));
}

void OpenTableTest::networkFileSystems_data()
{
    QTest::addColumn<qulonglong>("type");
    QTest::addColumn<bool>("network");
    QTest::newRow("NFS") << qulonglong(0x6969) << true;
    QTest::newRow("CIFS") << qulonglong(0xFF534D42) << true;
    QTest::newRow("SMB2") << qulonglong(0xFE534D42) << true;
    QTest::newRow("9P") << qulonglong(0x01021997) << true;
    QTest::newRow("ext4") << qulonglong(0xEF53) << false;
    QTest::newRow("tmpfs") << qulonglong(0x01021994) << false;
    QTest::newRow("btrfs") << qulonglong(0x9123683E) << false;
}

void OpenTableTest::networkFileSystems()
{
    QFETCH(qulonglong, type);
    QFETCH(bool, network);
    QCOMPARE(isNetworkFileSystemType(static_cast<unsigned long>(type)), network);
}

// Two copies of the program open a file of an earlier version at the same moment: one of them
// upgrades the table, the other opens it as upgraded; no record is lost or doubled.
void OpenTableTest::twoStationsUpgradeAnEarlierTableTogether()
{
    const QString schemaVersion = QStringLiteral("PRAGMA schema_version");
    qint64 oneUpgrade = 0; // how far one upgrade moves the schema's version
    {
        TempFile file;
        QVERIFY(makeEarlierHelpIds(file.path.toStdString(), 100));
        const qint64 before = rawInt(file.path, schemaVersion);
        std::vector<std::unique_ptr<QProcess>> one(1);
        QVERIFY(openTogether(file.path, one, {"helpids"}));
        QCOMPARE(qbtest::waitForLine(*one[0], "opened", 30000), QStringLiteral("opened"));
        QVERIFY(one[0]->waitForFinished());
        oneUpgrade = rawInt(file.path, schemaVersion) - before;
        QVERIFY(oneUpgrade > 0);
    }
    for (int run = 0; run < 5; ++run) {
        TempFile file;
        QVERIFY(makeEarlierHelpIds(file.path.toStdString(), 20000));
        const qint64 before = rawInt(file.path, schemaVersion);
        std::vector<std::unique_ptr<QProcess>> peers(2);
        QVERIFY(openTogether(file.path, peers, {"helpids"}));
        for (auto& p : peers) {
            QCOMPARE(qbtest::waitForLine(*p, "opened", 60000), QStringLiteral("opened"));
            QVERIFY(p->waitForFinished());
            QCOMPARE(p->exitCode(), 0);
        }
        QCOMPARE(rawInt(file.path, schemaVersion) - before, oneUpgrade);
        QCOMPARE(rawInt(file.path, "SELECT count(*) FROM helpids"), qint64(20000));
        QCOMPARE(rawInt(file.path, "SELECT sum(id) FROM helpids"), qint64(20000) * 20001 / 2);
        QCOMPARE(rawInt(file.path, "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%AUTOINCREMENT%'"), qint64(1));
        QCOMPARE(sqlTables(file.path), (QStringList{"helpids", "quillbox_layout"}));
        QCOMPARE(rawText(file.path, "PRAGMA integrity_check"), QStringLiteral("ok"));
    }
}

void OpenTableTest::twoStationsCreateTheSameTableTogether_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("empty folder") << false;
    QTest::newRow("file without the tables") << true;
}

// Two copies of the program start on a folder without the tables and open the same browse at the
// same moment: both open it, and the file holds each table once, with its keys.
void OpenTableTest::twoStationsCreateTheSameTableTogether()
{
    QFETCH(bool, fileExists);
    QStringList failures;
    for (int run = 0; run < 20; ++run) {
        TempFile file;
        if (fileExists)
            QCOMPARE(rawExec(file.path, "PRAGMA journal_mode=WAL; CREATE TABLE other (x)"), QString());
        std::vector<std::unique_ptr<QProcess>> peers(2);
        QVERIFY(openTogether(file.path, peers, {"helpids", "projects"}));
        for (auto& p : peers) {
            QVERIFY(p->waitForFinished(60000));
            const QString out = QString::fromUtf8(p->readAllStandardOutput()).trimmed();
            if (p->exitCode() != 0 || !out.endsWith(QLatin1String("opened")))
                failures << QStringLiteral("run %1: %2").arg(run).arg(out);
        }
        QStringList expected{"helpids", "projects", "quillbox_layout"};
        if (fileExists)
            expected.insert(1, "other");
        QCOMPARE(sqlTables(file.path), expected);
        QCOMPARE(rawText(file.path, "PRAGMA integrity_check"), QStringLiteral("ok"));
    }
    QVERIFY2(failures.isEmpty(),
             qPrintable(QStringLiteral("%1 of 40 stations failed\n").arg(failures.size()) + failures.join('\n')));
}

void OpenTableTest::damagedFileIsRefusedOnOpening()
{
    TempFile file;
    seedDamagedHelpIds(file, 5000);
    refusedAsDamaged(file);
}

// Damage the check on opening does not reach (here: a check of the ends only) is met by a read:
// the user is told once, with the engine's text, and nothing more is written to the file.
void OpenTableTest::damageMetWhileReadingIsShownAndStopsWrites()
{
    const auto H = TableId::Helpids;
    TempFile file;
    seedDamagedHelpIds(file, 5000);
    const QByteArray before = fileBytes(file.path);
    DatabaseOptions ends;
    ends.fullCheckBytes = 0;
    ends.checkInBackground = false;
    auto st = std::make_unique<Station>(file.path.toStdString(), ends);
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    {
        TableUse use(ctx, {H});
        // A save before the damage is met: its pages wait in the log, where closing would fold them in.
        QCOMPARE(addRecord(ctx, H, {"HLP_SAVED", "P", "Saved"}), 0);
        QVERIFY(QFileInfo(file.path + "-wal").size() > 0);
        QCOMPARE(ctx.setStart(H, HEL::HELPPROJECTKEY), 0);
        int read = 0;
        while (ctx.next(H) == 0)
            ++read;
        QVERIFY(read < 5000);
        QCOMPARE(ctx.errorCode(), int(DriverFailure));
        QCOMPARE(ErrorText(ctx.error()), QStringLiteral("database disk image is malformed (11)"));
        dialogs.expectMessage("File Load Error", AnswerOk,
                              helpName + " File Load Error.  Error: database disk image is malformed (11).");
        QTRY_COMPARE(dialogs.pending(), 0);
        // Reading on meets it again, but the user has been told.
        QCOMPARE(ctx.setStart(H, HEL::HELPPROJECTKEY), 0);
        while (ctx.next(H) == 0) {
        }
        qbtest::handlePendingEvents();
        QCOMPARE(dialogs.messages.size(), size_t(1));

        // No write reaches the file any more, not even of a record that reads well.
        QCOMPARE(addRecord(ctx, H, {"HLP_NEW", "P", "New"}), int(DriverFailure));
        QCOMPARE(ErrorText(ctx.error()), QStringLiteral("database disk image is malformed (11)"));
        QVERIFY(find(ctx, H, HEL::HELPIDS, "HLP_00001"));
        const RecordBuffer saved = ctx.rec(H);
        ctx.set({H, HEL::PROCEDURENAME}, T("Edited"));
        dialogs.expectMessage("Update Operation Error", AnswerOk,
                              "An error (database disk image is malformed (11)) was experienced when attempting to "
                              "update a record from the file.  Probable Cause: HelpIds.");
        QCOMPARE(GuardedUpdate(ctx, H, saved), 1);
        QVERIFY(find(ctx, H, HEL::HELPIDS, "HLP_00002"));
        dialogs.expectMessage("Delete Operation Error", AnswerOk,
                              "An error (database disk image is malformed (11)) was experienced when attempting to "
                              "delete a record from the file HelpIds.");
        QCOMPARE(GuardedDelete(ctx, H), 1);
    }
    // Nor does closing fold the log into it.
    st.reset();
    QCOMPARE(fileBytes(file.path), before);
    QVERIFY(QFileInfo(file.path + "-wal").size() > 0);
}

// Damage in the middle of a file too large for the whole check at opening (here: any file) is
// found by the check of the whole file that follows, in the background: the station is told once,
// naming the database, before any read meets it, and nothing more is written to the file.
void OpenTableTest::damageInTheMiddleIsFoundInTheBackground()
{
    const auto H = TableId::Helpids;
    TempFile file;
    seedDamagedHelpIds(file, 5000);
    const QByteArray before = fileBytes(file.path);
    DatabaseOptions large;
    large.fullCheckBytes = 0;
    auto st = std::make_unique<Station>(file.path.toStdString(), large);
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    {
        TableUse use(ctx, {H});
        // The open did not wait for the verdict: the user hears of it from the event loop.
        QVERIFY(dialogs.messages.empty());
        dialogs.expectMessage("File Load Error", AnswerOk,
                              "tallydb File Load Error.  Error: database disk image is malformed (11).");
        QTRY_COMPARE(dialogs.pending(), 0);
        QCOMPARE(addRecord(ctx, H, {"HLP_NEW", "P", "New"}), int(DriverFailure));
        QCOMPARE(ErrorText(ctx.error()), QStringLiteral("database disk image is malformed (11)"));
        // A read that meets the damage tells nothing more.
        QCOMPARE(ctx.setStart(H, HEL::HELPPROJECTKEY), 0);
        while (ctx.next(H) == 0) {
        }
        QCOMPARE(ErrorText(ctx.error()), QStringLiteral("database disk image is malformed (11)"));
        qbtest::handlePendingEvents();
        QCOMPARE(dialogs.messages.size(), size_t(1));
    }
    st.reset();
    QCOMPARE(fileBytes(file.path), before);
}

// The file lost its last pages, and only free ones (as a copy that stopped short might leave it):
// every table and key still reads well, so only the file's size against its own page count shows
// it. It is refused at open and left as it was.
void OpenTableTest::fileCutShortIsRefusedBySize()
{
    TempFile file;
    seedHelpIds(file);
    QCOMPARE(rawExec(file.path, "CREATE TABLE filler (x BLOB); INSERT INTO filler VALUES (zeroblob(200000)); "
                                "DROP TABLE filler"),
             QString());
    QVERIFY(!QFile::exists(file.path + "-wal")); // all of it is in the file itself
    const qint64 pages = rawInt(file.path, "PRAGMA page_count");
    const qint64 lastUsed = rawInt(file.path, "SELECT max(pageno) FROM dbstat");
    // The free list's first page lists the others; it stays, the pages it lists past it go.
    const qint64 freeListPage = qFromBigEndian<quint32>(fileBytes(file.path).constData() + 32);
    const qint64 kept = std::max(lastUsed, freeListPage);
    QVERIFY2(kept < pages, qPrintable(QStringLiteral("%1 of %2 pages in use").arg(kept).arg(pages)));
    QVERIFY(QFile::resize(file.path, kept * 4096));
    refusedAsDamaged(file);
}

// The program starts on a disk with no room left: the database file is there, but the engine's
// shared-memory file beside it cannot grow. The user is told that the disk is full, not only of an
// I/O error. The station runs in a process of its own, on a small file system of its own that
// another file has filled (a private mount, which needs no rights beyond the user's own).
void OpenTableTest::fullDiskAtStartIsSaidToBeFull()
{
    if (QProcess::execute(QStringLiteral("unshare"), {"-Urm", "true"}) != 0)
        QSKIP("this system gives no private mounts to a user (unshare -Urm), so no full disk can be made");
    TempFile file;
    seedHelpIds(file);
    QVERIFY(!QFile::exists(file.path + "-shm"));
    QTemporaryDir mount;
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=256k quillbox \"$1\" && cp \"$2\" \"$1/tallydb.sqlite\" && "
        "{ cat /dev/zero >\"$1/filler\" 2>/dev/null; [ \"$(df --output=avail \"$1\" | tail -1)\" -eq 0 ]; } && "
        "exec \"$3\" open \"$1/tallydb.sqlite\" helpids");
    QProcess station;
    station.start(QStringLiteral("unshare"),
                  {"-Urm", "sh", "-c", script, "sh", mount.path(), file.path, qbtest::peerProgram()});
    QVERIFY(station.waitForStarted());
    station.write("go\n");
    QVERIFY(station.waitForFinished(30000));
    const QString out = QString::fromUtf8(station.readAllStandardOutput());
    QCOMPARE(out, "ready\nmessage: File Access Error: File (" + helpName +
                      ") could not be opened.  Error: the disk is full (4874).\nhalt: Disk Error\n");
}

QB_TEST(OpenTableTest)
#include "tst_open_table.moc"
