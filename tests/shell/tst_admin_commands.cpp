// The administrator's commands through the real program: --create-database prints an SQL script
// that the server takes as it stands, and ends with a status that says whether it went through;
// --backup writes a file that holds the database, refuses to take the name of a file there, and says
// what went wrong. No password in any output.
#include "data/context.h"
#include "program_run.h"
#include "store/layout.h"
#include "store/text_qstring.h"
#include "support/test_registry.h"
#include "support/test_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;
using qbtest::TestStore;
using shelltest::Run;

// Lets the engine be a column of a test's data table, for addColumn and QFETCH below; the macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(qb::Engine)

namespace {

// The caller's environment without QUILLBOX_DATABASE, so that a value set on the developer's
// machine does not reach the program. A run past 120 seconds comes back as status -1 with both
// outputs empty.
Run quillbox(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUILLBOX_DATABASE"));
    return shelltest::runProgram(args, QDir::tempPath(), env, 120000);
}

QString name(const TestStore& store)
{
    return QString::fromStdString(store.location().name);
}

// One project in the store, the table made by a station.
bool seed(const TestStore& store)
{
    Station st(store.location());
    KeyedTable& t = st.table(TableId::Projects);
    TableError err;
    // Only FileNotFound leads to making the table; it is then opened in a second call, and a
    // failure of either step ends the seeding.
    if (t.open(err) == FileNotFound && (t.create(err) != 0 || t.open(err) != 0))
        return false;
    RecordBuffer rec;
    rec.clear(t.def());
    // This single record is the "1 records" that the backup test expects in the program's last
    // line.
    rec.fields[0] = fitted(T("Ledger"), 20);
    Cursor c;
    const bool ok = t.add(c, rec, err) == 0;
    t.close();
    return ok;
}

// A macro and not a function: QVERIFY2 returns from the function it stands in, so a helper would
// return only from itself and the test would go on without a store.
#define QB_STORE(store) QVERIFY2((store).ready(), qPrintable((store).problem()))

} // namespace

class AdminCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void createDatabasePrintsAScriptTheServerTakes();
    void createDatabaseThatFailsSaysWhy();
    void backupWritesANewFileOnly_data();
    void backupWritesANewFileOnly();
};

void AdminCommandsTest::createDatabasePrintsAScriptTheServerTakes()
{
    TestStore store(Engine::Postgres);
    QB_STORE(store);
    // Roles belong to the whole PostgreSQL cluster, not to one database, so the process ID keeps
    // runs at the same time apart: process 4711 uses qbt_admin_4711.
    const QString role = QStringLiteral("qbt_admin_%1").arg(QCoreApplication::applicationPid());
    QCOMPARE(store.exec(QStringLiteral("DROP ROLE IF EXISTS %1; CREATE ROLE %1 NOLOGIN").arg(role)), QString());
    // The password goes in as one more keyword of the connection string, to be looked for in both
    // outputs afterwards.
    const Run r = quillbox({QStringLiteral("--create-database"), name(store) + " password=Secret-create", role});
    QVERIFY2(r.status == 0, qPrintable(r.all()));
    QVERIFY2(!r.all().contains(QStringLiteral("Secret-create")), qPrintable(r.all()));
    const QStringList lines = r.out.trimmed().split(u'\n');
    QVERIFY2(lines.first().startsWith(QStringLiteral("-- Quillbox layout %1 in ").arg(CurrentLayout)) &&
                 lines.contains(QStringLiteral("-- made helpids")) &&
                 lines.last().startsWith(QStringLiteral("GRANT SELECT, INSERT, UPDATE ON TABLE ")) &&
                 lines.last().contains(QStringLiteral("quillbox_changes")),
             qPrintable(r.out));
    // Anything else on standard output, even an empty line in the middle, would fail here;
    // trimmed() above took off the final newline, which would otherwise give an empty last line.
    for (const QString& line : lines)
        QVERIFY2(line.startsWith(QStringLiteral("-- ")) || line.startsWith(QStringLiteral("GRANT ")), qPrintable(line));
    // The script as printed, to the server: the role then holds the rights.
    QCOMPARE(store.exec(r.out), QString());
    // The three rights are joined with AND into one boolean, so a single missing right turns "t"
    // into "f".
    QCOMPARE(store.queryTexts(QStringLiteral("SELECT has_table_privilege('%1', 'helpids', 'DELETE') AND "
                                             "has_table_privilege('%1', 'quillbox_layout', 'SELECT') AND "
                                             "has_table_privilege('%1', 'quillbox_changes', 'UPDATE')")
                                  .arg(role)),
             QStringList{"t"});
    // PostgreSQL refuses to drop a role that still holds privileges, so DROP OWNED takes the
    // script's grants away first.
    store.exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
}

void AdminCommandsTest::createDatabaseThatFailsSaysWhy()
{
    // Nothing is expected to listen on port 1, so the connection fails without a test server;
    // 08001 is the SQLSTATE for a connection that could not be made.
    const Run r = quillbox({QStringLiteral("--create-database"),
                            QStringLiteral("host=127.0.0.1 port=1 dbname=none password=Secret-create")});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("quillbox: projects cannot be used: ")) && r.err.contains("(08001)"),
             qPrintable(r.err));
    QVERIFY(!r.out.contains(QStringLiteral("GRANT")));
    QVERIFY(!r.all().contains(QStringLiteral("Secret-create")));
}

// QTest calls this before the test of the same name and runs that test once for each row.
void AdminCommandsTest::backupWritesANewFileOnly_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::newRow("a file") << Engine::Sqlite;
    QTest::newRow("a server") << Engine::Postgres;
}

void AdminCommandsTest::backupWritesANewFileOnly()
{
    QFETCH(Engine, engine);
    TestStore store(engine);
    QB_STORE(store);
    QVERIFY(seed(store));
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("team.sqlite"));
    // A file store is named by its folder, a server by its connection string.
    const Run r = quillbox({QStringLiteral("--backup"), engine == Engine::Sqlite ? store.folder() : name(store), file});
    QVERIFY2(r.status == 0, qPrintable(r.all()));
    QVERIFY2(r.out.startsWith(QStringLiteral("Backing up ")) &&
                 r.out.endsWith(QStringLiteral("Done: 1 records in %1.\n").arg(file)),
             qPrintable(r.out));
    // The backup leaves no working file beside the finished one.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"team.sqlite"});
    // A file that cannot be opened gives an empty array, which then fails the header check.
    const QByteArray written = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // The backup is an SQLite file for both engines, also when the records come from a server.
    QVERIFY(written.startsWith("SQLite format 3"));

    // Again into the same name: refused, the file as it was.
    const Run again = quillbox({QStringLiteral("--backup"), store.folder(), file});
    QCOMPARE(again.status, 1);
    QCOMPARE(again.err, QStringLiteral("quillbox: %1 already exists: a backup is written into a new file\n").arg(file));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Comparing all the bytes also catches a refusal that comes only after the file was touched.
    QCOMPARE(f.readAll(), written);
}

QB_TEST(AdminCommandsTest)
#include "tst_admin_commands.moc"
