// --copy-database through the real program: a SQLite file onto the PostgreSQL cluster and back,
// every record of the five tables compared; a target that holds records refused with nothing
// written; a copy between two folders that needs no server. No password in any output.
#include "data/context.h"
#include "data/tables.h"
#include "program_run.h"
#include "store/text_qstring.h"
#include "support/test_registry.h"
#include "support/test_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qb;
using qbtest::TestStore;
using shelltest::Run;

Q_DECLARE_METATYPE(qb::Engine)

namespace {

constexpr int HelpIdRecords = 1500; // more than one batch of the copy

shelltest::Run copyDatabase(const QString& from, const QString& to,
                            QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    env.remove(QStringLiteral("QUILLBOX_DATABASE"));
    return shelltest::runProgram({QStringLiteral("--copy-database"), from, to}, QDir::tempPath(), env, 180000);
}

RecordBuffer record(TableId id, const QStringList& values, const QString& memo = {})
{
    const TableDef& def = tableDef(id);
    RecordBuffer rec;
    rec.clear(def);
    for (qsizetype i = 0; i < values.size(); ++i)
        rec.fields[size_t(i)] = fitted(fromQString(values[i]), def.fields[size_t(i)].width);
    if (!def.memoName.empty())
        rec.memo = fitted(fromQString(memo), def.memoWidth);
    return rec;
}

// Adds the records to a table of `where`, made when missing; false when anything fails.
bool add(const DatabaseLocation& where, TableId id, const std::vector<RecordBuffer>& records)
{
    Station st(where);
    KeyedTable& t = st.table(id);
    TableError err;
    if (t.open(err) == FileNotFound && (t.create(err) != 0 || t.open(err) != 0))
        return false;
    if (!t.isOpen() || t.begin(30, err) != 0)
        return false;
    Cursor c;
    for (const RecordBuffer& rec : records)
        if (t.add(c, rec, err) != 0)
            return false;
    const bool ok = t.commit(err) == 0;
    t.close();
    return ok;
}

// Records in every table, some with text beyond ASCII and a note, and duplicates where a key
// allows them.
bool seed(const DatabaseLocation& where)
{
    const QString uber = QString::fromUtf8("Übersicht");
    std::vector<RecordBuffer> helpIds;
    for (int i = 0; i < HelpIdRecords; ++i)
        helpIds.push_back(record(TableId::Helpids, {QStringLiteral("IDH_%1").arg(i % 700, 4, 10, QLatin1Char('0')),
                                                    i < 700    ? QStringLiteral("Ledger")
                                                    : i < 1400 ? uber
                                                               : "Payroll",
                                                    QStringLiteral("Procedure %1").arg(i)}));
    return add(where, TableId::Projects,
               {record(TableId::Projects, {"Ledger", "ledger.dct"}), record(TableId::Projects, {uber, "übersicht.dct"}),
                record(TableId::Projects, {"Payroll", "/srv/pay roll/payroll.dct"})}) &&
           add(where, TableId::Ctext,
               {record(TableId::Ctext, {"main.cpp", "Ledger"}, QString::fromUtf8("Entry point.  Straße, 東京")),
                record(TableId::Ctext, {"main.cpp", "Payroll"}, "Its own main."),
                record(TableId::Ctext, {"notes.txt", uber}, QString())}) &&
           add(where, TableId::Icons,
               {record(TableId::Icons, {"app.ico", "Ledger"}), record(TableId::Icons, {"app.ico", "Payroll"})}) &&
           add(where, TableId::Procedures,
               {record(TableId::Procedures, {"Main", "Ledger", "main.dat"}),
                record(TableId::Procedures, {"Report", "Ledger", "report.dat"}),
                record(TableId::Procedures, {"Main", uber, ""})}) &&
           add(where, TableId::Helpids, helpIds);
}

// Every record of every table, its fields (and note) joined, sorted; a table that is missing is
// "(missing)".
QStringList contents(const DatabaseLocation& where)
{
    QStringList out;
    Station st(where);
    for (int i = 0; i < TableCount; ++i) {
        const auto id = static_cast<TableId>(i);
        KeyedTable& t = st.table(id);
        TableError err;
        const QString name = QString::fromStdString(tableDef(id).name);
        if (t.open(err) != 0) {
            out << name + ": (missing)";
            continue;
        }
        QStringList rows;
        Cursor c;
        RecordBuffer rec;
        if (t.setStart(c, 0, err) == 0)
            while (t.next(c, rec, err) == 0) {
                QStringList fields;
                for (const Text& f : rec.fields)
                    fields << toQString(f);
                rows << name + ": " + fields.join(u'|') + u'|' + toQString(rec.memo);
            }
        if (err.code != RecordNotAvailable)
            rows << name + ": read failed " + QString::fromStdString(err.text);
        rows.sort();
        out << rows;
        t.close();
    }
    return out;
}

// Per table, as "name count", for a short failure message.
QStringList counted(const QStringList& rows)
{
    QMap<QString, int> n;
    for (const QString& r : rows)
        ++n[r.section(u':', 0, 0)];
    QStringList out;
    for (auto it = n.cbegin(); it != n.cend(); ++it)
        out << it.key() + ' ' + QString::number(it.value());
    return out;
}

// A login of its own on the cluster, with a password, that may make tables in one test store's
// schema: so that the copy connects over TCP, where the cluster asks for the password.
struct PasswordRole {
    PasswordRole(const TestStore& store, const std::string& password)
        : store(store), name("qbt_copier_" + std::to_string(::getpid()))
    {
        problem = store.exec(QStringLiteral("DROP ROLE IF EXISTS %1; CREATE ROLE %1 LOGIN PASSWORD '%2'; "
                                            "GRANT USAGE, CREATE ON SCHEMA %3 TO %1")
                                 .arg(QString::fromStdString(name), QString::fromStdString(password), store.path()));
    }
    ~PasswordRole() { store.exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(QString::fromStdString(name))); }
    PasswordRole(const PasswordRole&) = delete;
    PasswordRole& operator=(const PasswordRole&) = delete;
    // Over TCP, as this role, its password in the string; the store's schema its search path.
    QString conninfo(const std::string& password) const
    {
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=quillbox connect_timeout=5 user=%2 password=%3 "
                              "options='-csearch_path=%4'")
            .arg(qbtest::clusterPort())
            .arg(QString::fromStdString(name), QString::fromStdString(password), store.path());
    }
    const TestStore& store;
    std::string name;
    QString problem;
};

std::string secret()
{
    return "Secret-" + std::to_string(QDateTime::currentMSecsSinceEpoch());
}

// The real program's --copy-database, held as it is about to print one line of its progress, for
// as long as the test likes: its standard output is a pipe of one page, filled beforehand but for
// the room the lines before that one take. Reading the pipe lets it go on. The lines it prints
// before are known exactly (names and counts), so where it stops does not depend on its speed.
class HeldCopy {
public:
    HeldCopy(const QStringList& args, const QByteArray& printedBefore) : before_(printedBefore)
    {
        const QByteArray fifo = QFile::encodeName(dir_.filePath(QStringLiteral("progress")));
        if (::mkfifo(fifo.constData(), 0600) != 0 || (read_ = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK)) < 0)
            return;
        const int fill = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fill < 0)
            return;
        ::fcntl(fill, F_SETPIPE_SZ, 4096);
        capacity_ = ::fcntl(fill, F_GETPIPE_SZ);
        filler_ = capacity_ - printedBefore.size();
        const bool filled = filler_ > 0 && ::write(fill, QByteArray(filler_, '.').constData(), filler_) == filler_;
        ::close(fill);
        if (!filled)
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUILLBOX_DATABASE"));
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(QDir::tempPath());
        process_.setStandardOutputFile(QFile::decodeName(fifo));
        process_.start(QStringLiteral(QUILLBOX_BIN), QStringList{QStringLiteral("--copy-database")} + args);
        started_ = process_.waitForStarted();
    }
    ~HeldCopy()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
        if (read_ >= 0)
            ::close(read_);
    }
    HeldCopy(const HeldCopy&) = delete;
    HeldCopy& operator=(const HeldCopy&) = delete;

    // Whether it has printed every line before the one it is held at (so it is at that line, or
    // doing the work that comes before it); false when it ended or printed nothing for a minute.
    bool held()
    {
        for (int i = 0; started_ && i < 6000; ++i) {
            int queued = 0;
            if (::ioctl(read_, FIONREAD, &queued) == 0 && queued == capacity_)
                return true;
            if (process_.state() == QProcess::NotRunning)
                return false;
            QTest::qSleep(10);
        }
        return false;
    }

    // Lets it go on, to its end; what it printed after the filler.
    Run finish()
    {
        QByteArray out;
        char buf[4096];
        for (;;) {
            pollfd p{read_, POLLIN, 0};
            if (::poll(&p, 1, 180000) <= 0)
                break;
            const ssize_t n = ::read(read_, buf, sizeof buf);
            if (n <= 0 && !(n < 0 && errno == EAGAIN))
                break; // every writer gone: the program ended
            if (n > 0)
                out.append(buf, n);
        }
        Run r;
        if (!process_.waitForFinished(180000))
            return r;
        r.status = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        r.out = QString::fromLocal8Bit(out.mid(filler_));
        r.err = QString::fromLocal8Bit(process_.readAllStandardError());
        // Held where it was meant to be: the lines before are the ones reckoned with.
        if (!out.mid(filler_).startsWith(before_))
            r.err = QStringLiteral("printed otherwise than reckoned before the line it was held at: ") + r.out;
        return r;
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray before_;
    int read_ = -1;
    int capacity_ = 0;
    int filler_ = 0;
    bool started_ = false;
};

#define QB_STORE(store) QVERIFY2((store).ready(), qPrintable((store).problem()))

} // namespace

class CopyDatabaseTest : public QObject {
    Q_OBJECT
private slots:
    void copiesOntoTheServerAndBack();
    void refusesATargetThatHoldsRecords_data();
    void refusesATargetThatHoldsRecords();
    void wrongPasswordIsRefusedUnseen();
    void twoCopiesAtOnceNeverBothSucceed_data();
    void twoCopiesAtOnceNeverBothSucceed();
    void copiesBetweenFoldersWithoutAServer_data();
    void copiesBetweenFoldersWithoutAServer();
    void changesWhileTheCopyRunsKeepNothing_data();
    void changesWhileTheCopyRunsKeepNothing();
};

void CopyDatabaseTest::copiesOntoTheServerAndBack()
{
    TestStore file(Engine::Sqlite), server(Engine::Postgres), back(Engine::Sqlite);
    QB_STORE(server);
    QVERIFY(seed(file.location()));
    const QStringList original = contents(file.location());
    QCOMPARE(counted(original), (QStringList{"ctext 3", "helpids 1500", "icons 2", "procedures 3", "projects 3"}));
    const std::string password = secret();
    PasswordRole role(server, password);
    QCOMPARE(role.problem, QString());

    // The file's folder onto the server, over TCP with the password in the connection string.
    const Run there = copyDatabase(file.folder(), role.conninfo(password));
    QVERIFY2(there.status == 0, qPrintable(there.all()));
    QVERIFY2(!there.all().contains(QString::fromStdString(password)), qPrintable(there.all()));
    QVERIFY2(there.out.contains(QStringLiteral("helpids: 1000 of 1500\n")) &&
                 there.out.contains(QStringLiteral("helpids: 1500 of 1500\n")),
             qPrintable(there.out));
    QVERIFY2(there.out.contains(QStringLiteral("Counts (source -> target): projects 3 -> 3, ctext 3 -> 3, icons 2 "
                                               "-> 2, procedures 3 -> 3, helpids 1500 -> 1500")),
             qPrintable(there.out));
    QVERIFY2(there.out.endsWith(QStringLiteral("Done: 1511 records copied, the counts agree.\n")),
             qPrintable(there.out));
    QCOMPARE(contents(server.location()), original);
    // Counted by the server itself, not through the driver.
    for (int i = 0; i < TableCount; ++i) {
        const QString name = QString::fromStdString(tableDef(static_cast<TableId>(i)).name);
        QCOMPARE(QStringLiteral("%1 %2").arg(name).arg(server.queryInt("SELECT count(*) FROM " + name)),
                 counted(original).filter(QRegularExpression('^' + name + ' ')).value(0));
    }

    // And back, into a file of its own, named by path; the socket needs no password, but the one
    // in the string is kept out of sight all the same.
    const QString target = back.path();
    const Run home = copyDatabase(
        QString::fromStdString(server.location().name) + " password=" + QString::fromStdString(password), target);
    QVERIFY2(home.status == 0, qPrintable(home.all()));
    QVERIFY2(!home.all().contains(QString::fromStdString(password)), qPrintable(home.all()));
    QVERIFY2(home.out.contains(QStringLiteral("Done: 1511 records copied")), qPrintable(home.out));
    QCOMPARE(contents(back.location()), original);
}

void CopyDatabaseTest::refusesATargetThatHoldsRecords_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::newRow("sqlite") << Engine::Sqlite;
    QTest::newRow("postgres") << Engine::Postgres;
}

void CopyDatabaseTest::refusesATargetThatHoldsRecords()
{
    QFETCH(Engine, engine);
    TestStore from(Engine::Sqlite), to(engine);
    QB_STORE(to);
    QVERIFY(seed(from.location()));
    QVERIFY(add(to.location(), TableId::Icons, {record(TableId::Icons, {"kept.ico", "Other"})}));
    const QStringList before = contents(to.location());
    const std::string password = secret();
    QString target = QString::fromStdString(to.location().name);
    if (engine == Engine::Postgres)
        target += " password=" + QString::fromStdString(password);

    const Run r = copyDatabase(from.path(), target);
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(QStringLiteral("already holds records (1 in icons): copy only into a database that has "
                                           "none")),
             qPrintable(r.err));
    QVERIFY2(!r.all().contains(QString::fromStdString(password)), qPrintable(r.all()));
    QVERIFY(!r.out.contains(QStringLiteral("Done")));
    // Nothing written, not even the tables it lacked.
    QCOMPARE(contents(to.location()), before);
    QVERIFY(before.contains(QStringLiteral("projects: (missing)")));
}

void CopyDatabaseTest::wrongPasswordIsRefusedUnseen()
{
    TestStore from(Engine::Sqlite), to(Engine::Postgres);
    QB_STORE(to);
    QVERIFY(seed(from.location()));
    const std::string password = secret();
    PasswordRole role(to, password);
    QCOMPARE(role.problem, QString());
    const std::string wrong = "Wrong" + password;
    const Run r = copyDatabase(from.folder(), role.conninfo(wrong));
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(QStringLiteral("password authentication failed")), qPrintable(r.err));
    QVERIFY2(!r.all().contains(QString::fromStdString(password)), qPrintable(r.all()));
    QVERIFY(!r.out.contains(QStringLiteral("Done")));
    QCOMPARE(to.queryInt("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"), 0);
}

void CopyDatabaseTest::twoCopiesAtOnceNeverBothSucceed_data()
{
    refusesATargetThatHoldsRecords_data();
}

void CopyDatabaseTest::twoCopiesAtOnceNeverBothSucceed()
{
    // Two people move the same file onto the same empty server at the same moment. Whichever way
    // they interleave, at most one is told it worked; the other is refused or told why not.
    QFETCH(Engine, engine);
    TestStore from(Engine::Sqlite), to(engine);
    QB_STORE(to);
    QVERIFY(seed(from.location()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUILLBOX_DATABASE"));
    const QStringList args{QStringLiteral("--copy-database"), from.path(), QString::fromStdString(to.location().name)};
    QProcess first, second;
    for (QProcess* p : {&first, &second}) {
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(QUILLBOX_BIN), args);
    }
    int succeeded = 0;
    for (QProcess* p : {&first, &second}) {
        QVERIFY(p->waitForFinished(180000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        if (p->exitCode() == 0)
            ++succeeded;
        else
            QVERIFY2(p->exitCode() == 1 && err.startsWith(QStringLiteral("quillbox: ")), qPrintable(err));
    }
    QVERIFY(succeeded <= 1);
    // The target holds one copy, whole, or nothing at all; the source is as it was.
    const QStringList original = contents(from.location());
    QCOMPARE(counted(original), (QStringList{"ctext 3", "helpids 1500", "icons 2", "procedures 3", "projects 3"}));
    if (succeeded)
        QCOMPARE(contents(to.location()), original);
    else
        QCOMPARE(counted(contents(to.location())), QStringList());
}

void CopyDatabaseTest::copiesBetweenFoldersWithoutAServer_data()
{
    QTest::addColumn<QString>("from"); // "folder", "file", "missing"
    QTest::addColumn<QString>("to");   // "folder", "file"
    QTest::newRow("folder to folder") << "folder"
                                      << "folder";
    QTest::newRow("file to file") << "file"
                                  << "file";
    QTest::newRow("missing source") << "missing"
                                    << "folder";
}

void CopyDatabaseTest::copiesBetweenFoldersWithoutAServer()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    TestStore source(Engine::Sqlite), target(Engine::Sqlite);
    if (from != QLatin1String("missing"))
        QVERIFY(seed(source.location()));
    // No server anywhere: libpq's settings point at nothing.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGHOST"), QStringLiteral("/nonexistent"));
    const QString fromName = from == QLatin1String("folder") ? source.folder()
                             : from == QLatin1String("file") ? source.path()
                                                             : source.folder() + QStringLiteral("/typo.sqlite");
    const Run r = copyDatabase(fromName, to == QLatin1String("folder") ? target.folder() : target.path(), env);
    if (from == QLatin1String("missing")) {
        // A mistyped name copies nothing and says so, rather than an empty success.
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("holds no Quillbox tables")), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(target.path()));
        QVERIFY(!QFileInfo::exists(fromName));
        return;
    }
    QVERIFY2(r.status == 0, qPrintable(r.all()));
    QVERIFY2(r.out.startsWith(QStringLiteral("Copying from %1 to %2\n").arg(source.path(), target.path())),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("Done: 1511 records copied")), qPrintable(r.out));
    QCOMPARE(contents(target.location()), contents(source.location()));
}

void CopyDatabaseTest::changesWhileTheCopyRunsKeepNothing_data()
{
    QTest::addColumn<Engine>("engine"); // of the target
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("the source changes, into a file") << Engine::Sqlite << "source";
    QTest::newRow("the source changes, onto a server") << Engine::Postgres << "source";
    // A file's copy holds its write lock to the end, so only a server can be written meanwhile.
    QTest::newRow("another program writes to the server") << Engine::Postgres << "target";
    QTest::newRow("a second copy onto the server runs to its end") << Engine::Postgres << "second copy";
}

// The copy is held with its records written into the target, not yet committed, while something
// changes one side; when it goes on it counts both sides again, sees the difference, and keeps
// nothing of its own. The second copy sees an empty target, as the first did, and goes through:
// of the two, only one succeeds.
void CopyDatabaseTest::changesWhileTheCopyRunsKeepNothing()
{
    QFETCH(Engine, engine);
    QFETCH(QString, meanwhile);
    TestStore from(Engine::Sqlite), to(engine);
    QB_STORE(to);
    const std::vector<RecordBuffer> projects{record(TableId::Projects, {"Ledger", "ledger.dct"}),
                                             record(TableId::Projects, {"Payroll", "payroll.dct"}),
                                             record(TableId::Projects, {"Stock", ""})};
    QVERIFY(add(from.location(), TableId::Projects, projects));
    const QStringList original = contents(from.location());
    const QString target = QString::fromStdString(to.location().name);
    const std::string shownFrom = Station(from.location()).shownName(), shownTo = Station(to.location()).shownName();

    // Held as it turns to the next table, its three projects written.
    HeldCopy copy({from.path(), target}, QByteArray::fromStdString("Copying from " + shownFrom + " to " + shownTo +
                                                                   "\nprojects: 3 records\nprojects: 3 of 3\n"));
    QVERIFY(copy.held());
    if (meanwhile == QLatin1String("source")) {
        QVERIFY(add(from.location(), TableId::Projects, {record(TableId::Projects, {"Added", ""})}));
    } else if (meanwhile == QLatin1String("target")) {
        QVERIFY(add(to.location(), TableId::Projects, {record(TableId::Projects, {"Other", ""})}));
    } else {
        const Run second = copyDatabase(from.path(), target);
        QVERIFY2(second.status == 0, qPrintable(second.all()));
    }
    const Run r = copy.finish();
    QCOMPARE(r.status, 1);
    const QString why =
        meanwhile == QLatin1String("source")
            ? QString::fromStdString("the counts differ: " + shownFrom +
                                     " changed while it was copied; stop the programs that use it "
                                     "and copy again")
            : QString::fromStdString("the counts differ: something else wrote to " + shownTo + " while the copy ran");
    QVERIFY2(r.err.contains(why), qPrintable(r.all()));
    QVERIFY(!r.out.contains(QStringLiteral("Done")));
    // Of this copy, nothing is in the target.
    if (meanwhile == QLatin1String("source"))
        QCOMPARE(counted(contents(to.location())), QStringList());
    else if (meanwhile == QLatin1String("target"))
        QCOMPARE(counted(contents(to.location())), QStringList{"projects 1"});
    else // the second copy's, whole
        QCOMPARE(contents(to.location()), original.filter(QRegularExpression(QStringLiteral("^projects: "))));
}

QB_TEST(CopyDatabaseTest)
#include "tst_copy_database.moc"
