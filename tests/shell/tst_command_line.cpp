// The command line: what it asks for, the database folder it names, and the real program's answers
// and exit statuses.
#include "data/context.h"
#include "program_run.h"
#include "shell/command_line.h"
#include "shell/database_options.h"
#include "support/test_registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace qb;
using shelltest::Run;
using shelltest::runProgram;

Q_DECLARE_METATYPE(qb::StartOptions::Action)
Q_DECLARE_METATYPE(qb::DatabaseFolder::Kind)

namespace {

StartOptions parse(const QStringList& args)
{
    return parseCommandLine(QStringList{QStringLiteral("quillbox")} + args, QStringLiteral("1.0"));
}

QProcessEnvironment programEnvironment(const QString& runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("TMPDIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void whatTheCommandLineAsks_data();
    void whatTheCommandLineAsks();
    void qtOptionsPassThrough();
    void namedFolderMustBeUsable();
    void userDataFolderIsMadeOnFirstUse_data();
    void userDataFolderIsMadeOnFirstUse();
    void programAnswersAndExitStatus_data();
    void programAnswersAndExitStatus();
    void userDatabaseLeavesTheWorkingDirectoryAlone();
    void whichDatabase_data();
    void whichDatabase();
    void administratorsCommands_data();
    void administratorsCommands();
    void passwordsLeaveTheProcessList();
    void runningProgramShowsNoPassword();
    void runningProgramKeepsNoPasswordInReach_data();
    void runningProgramKeepsNoPasswordInReach();
    void namedFolderWinsOverTheEnvironment_data();
    void namedFolderWinsOverTheEnvironment();
    void sameDatabaseSameKeyHoweverNamed_data();
    void sameDatabaseSameKeyHoweverNamed();
};

void CommandLineTest::whatTheCommandLineAsks_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<StartOptions::Action>("action");
    QTest::addColumn<DatabaseFolder::Kind>("kind");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("textHas");
    using A = StartOptions::Action;
    using K = DatabaseFolder::Kind;
    QTest::newRow("nothing") << QStringList{} << A::Run << K::WorkingDirectory << ""
                             << "";
    QTest::newRow("folder") << QStringList{"--database-dir", "/srv/q"} << A::Run << K::Folder << "/srv/q"
                            << "";
    QTest::newRow("folder=") << QStringList{"--database-dir=/srv/q"} << A::Run << K::Folder << "/srv/q"
                             << "";
    QTest::newRow("user data") << QStringList{"--user-database"} << A::Run << K::UserData << ""
                               << "";
    QTest::newRow("help") << QStringList{"--help"} << A::ShowHelp << K::WorkingDirectory << ""
                          << "--database-dir <DIR>";
    QTest::newRow("-h") << QStringList{"-h"} << A::ShowHelp << K::WorkingDirectory << ""
                        << "Usage: quillbox";
    QTest::newRow("help names the default") << QStringList{"--help"} << A::ShowHelp << K::WorkingDirectory << ""
                                            << "tallydb.sqlite";
    QTest::newRow("version") << QStringList{"--version"} << A::ShowVersion << K::WorkingDirectory << ""
                             << "quillbox 1.0";
    QTest::newRow("unknown") << QStringList{"--bogus"} << A::Refuse << K::WorkingDirectory << ""
                             << "Unknown option 'bogus'";
    QTest::newRow("no value") << QStringList{"--database-dir"} << A::Refuse << K::WorkingDirectory << ""
                              << "Missing value";
    QTest::newRow("empty value") << QStringList{"--database-dir="} << A::Refuse << K::WorkingDirectory << ""
                                 << "needs a folder";
    QTest::newRow("twice") << QStringList{"--database-dir", "/a", "--database-dir", "/b"} << A::Refuse
                           << K::WorkingDirectory << ""
                           << "more than once";
    QTest::newRow("both ways") << QStringList{"--database-dir", "/a", "--user-database"} << A::Refuse
                               << K::WorkingDirectory << ""
                               << "--database-dir and --user-database cannot be used together";
    QTest::newRow("stray argument") << QStringList{"notes.txt"} << A::Refuse << K::WorkingDirectory << ""
                                    << "unexpected argument 'notes.txt'";
    QTest::newRow("server") << QStringList{"--database", "postgresql://db.example/tally"} << A::Run
                            << K::WorkingDirectory << ""
                            << "";
    QTest::newRow("copy") << QStringList{"--copy-database", "old", "postgresql://db.example/tally"} << A::Run
                          << K::WorkingDirectory << ""
                          << "";
    QTest::newRow("copy needs two") << QStringList{"--copy-database", "old"} << A::Refuse << K::WorkingDirectory << ""
                                    << "needs the database to copy from and the one to copy to";
    QTest::newRow("create, its role") << QStringList{"--create-database", "dbname=tally", "team1"} << A::Run
                                      << K::WorkingDirectory << ""
                                      << "";
    QTest::newRow("create, two roles") << QStringList{"--create-database", "dbname=tally", "team1", "team2"}
                                       << A::Refuse << K::WorkingDirectory << ""
                                       << "unexpected argument 'team2'";
    QTest::newRow("backup needs two") << QStringList{"--backup", "old"} << A::Refuse << K::WorkingDirectory << ""
                                      << "needs the database to copy and the file to write";
    QTest::newRow("backup and copy") << QStringList{"--backup", "a", "--copy-database", "b", "c"} << A::Refuse
                                     << K::WorkingDirectory << ""
                                     << "--copy-database and --backup cannot be used together";
    QTest::newRow("help names the administrator's commands")
        << QStringList{"--help"} << A::ShowHelp << K::WorkingDirectory << ""
        << "--create-database <CONNECTION>";
    QTest::newRow("server and folder") << QStringList{"--database", "dbname=tally", "--database-dir", "/a"} << A::Refuse
                                       << K::WorkingDirectory << ""
                                       << "--database-dir and --database cannot be used together";
    QTest::newRow("password not repeated")
        << QStringList{"postgresql://ann:s3cret@db.example/tally"} << A::Refuse << K::WorkingDirectory << ""
        << "unexpected argument '***'";
    QTest::newRow("help names the server option") << QStringList{"--help"} << A::ShowHelp << K::WorkingDirectory << ""
                                                  << "--database <CONNECTION>";
    QTest::newRow("refusal points at help") << QStringList{"--bogus"} << A::Refuse << K::WorkingDirectory << ""
                                            << "Try 'quillbox --help'";
}

void CommandLineTest::whatTheCommandLineAsks()
{
    QFETCH(QStringList, args);
    QFETCH(StartOptions::Action, action);
    QFETCH(DatabaseFolder::Kind, kind);
    QFETCH(QString, folder);
    QFETCH(QString, textHas);
    const StartOptions o = parse(args);
    QCOMPARE(o.action, action);
    if (action == StartOptions::Action::Run) {
        QCOMPARE(o.database.kind, kind);
        QCOMPARE(o.database.folder, folder);
    }
    QVERIFY2(o.text.contains(textHas), qPrintable(o.text));
}

void CommandLineTest::qtOptionsPassThrough()
{
    // QApplication takes these off the command line after us.
    const StartOptions o = parse({"-platform", "offscreen", "-style=fusion", "-reverse", "--user-database"});
    QCOMPARE(o.action, StartOptions::Action::Run);
    QCOMPARE(o.database.kind, DatabaseFolder::Kind::UserData);
    // And they are not offered in the help.
    QVERIFY(!parse({"--help"}).text.contains(QLatin1String("platform")));
}

void CommandLineTest::namedFolderMustBeUsable()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QProcessEnvironment env;
    QString error;
    DatabaseFolder at{DatabaseFolder::Kind::Folder, dir.path()};
    QCOMPARE(databaseFolder(at, env, error), std::optional<QString>(QDir::cleanPath(dir.path())));

    at.folder = dir.filePath(QStringLiteral("missing"));
    QCOMPARE(databaseFolder(at, env, error), std::nullopt);
    QVERIFY2(error.contains(QLatin1String("does not exist")), qPrintable(error));
    QVERIFY(!QFileInfo::exists(at.folder)); // a typo is not made into a folder

    at.folder = file.fileName();
    QCOMPARE(databaseFolder(at, env, error), std::nullopt);
    QVERIFY2(error.contains(QLatin1String("is not a folder")), qPrintable(error));

    // A relative name is taken from the working directory.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("db")));
    at.folder = QStringLiteral("db");
    const auto relative = databaseFolder(at, env, error);
    QDir::setCurrent(before);
    QCOMPARE(relative, std::optional<QString>(QDir(dir.path()).filePath(QStringLiteral("db"))));
}

void CommandLineTest::userDataFolderIsMadeOnFirstUse_data()
{
    QTest::addColumn<bool>("withXdg");
    QTest::newRow("XDG_DATA_HOME") << true;
    QTest::newRow("~/.local/share") << false;
}

void CommandLineTest::userDataFolderIsMadeOnFirstUse()
{
    QFETCH(bool, withXdg);
    QTemporaryDir home;
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home.path());
    const QString base =
        withXdg ? home.filePath(QStringLiteral("data")) : home.filePath(QStringLiteral(".local/share"));
    if (withXdg)
        env.insert(QStringLiteral("XDG_DATA_HOME"), base);
    QString error;
    const DatabaseFolder at{DatabaseFolder::Kind::UserData, {}};
    const auto folder = databaseFolder(at, env, error);
    QVERIFY2(folder, qPrintable(error));
    QCOMPARE(*folder, base + QStringLiteral("/quillbox"));
    QVERIFY(QFileInfo(*folder).isDir());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(*folder).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u); // the user's own
    // Nothing of the database is made yet.
    QVERIFY(QDir(*folder).entryList(QDir::Files).isEmpty());
    // The second start finds it.
    QCOMPARE(databaseFolder(at, env, error), folder);

    // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("relative/data"));
    QCOMPARE(databaseFolder(at, env, error),
             std::optional<QString>(home.filePath(QStringLiteral(".local/share/quillbox"))));

    // A data folder that cannot be made: a file stands where it would go.
    QTemporaryDir other;
    QFile blocker(other.filePath(QStringLiteral("data")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    env.insert(QStringLiteral("XDG_DATA_HOME"), blocker.fileName());
    QCOMPARE(databaseFolder(at, env, error), std::nullopt);
    QVERIFY2(error.contains(blocker.fileName()), qPrintable(error));
}

void CommandLineTest::programAnswersAndExitStatus_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outHas");
    QTest::addColumn<QString>("errHas");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--user-database"
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "quillbox 1.0\n"
                             << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "quillbox: Unknown option 'bogus'.";
    QTest::newRow("missing folder") << QStringList{"--database-dir", "/nonexistent/quillbox"} << 2 << ""
                                    << "quillbox: the database folder /nonexistent/quillbox does not exist";
    QTest::newRow("file as folder") << QStringList{"--database-dir", "/etc/hostname"} << 2 << ""
                                    << "is not a folder";
}

void CommandLineTest::programAnswersAndExitStatus()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, outHas);
    QFETCH(QString, errHas);
    QTemporaryDir runtime, work;
    QProcessEnvironment env = programEnvironment(runtime.path());
    // No display is needed to answer.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Run r = runProgram(args, work.path(), env);
    QCOMPARE(r.status, status);
    QVERIFY2(r.out.contains(outHas), qPrintable(r.out));
    QVERIFY2(r.err.contains(errHas), qPrintable(r.err));
    QVERIFY(QDir(work.path()).entryList(QDir::Files).isEmpty());
}

void CommandLineTest::userDatabaseLeavesTheWorkingDirectoryAlone()
{
    // As the desktop entry starts it: the database folder under the user's data folder, nothing in
    // the working directory (the home folder).
    QTemporaryDir runtime, home;
    QProcessEnvironment env = programEnvironment(runtime.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.insert(QStringLiteral("QUILLBOX_TRACE"), QStringLiteral("1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home.path());
    p.start(QStringLiteral(QUILLBOX_BIN), {QStringLiteral("--user-database")});
    QVERIFY(p.waitForStarted());
    QVERIFY2(shelltest::toolbarShown(p), p.readAllStandardError().constData());
    p.terminate();
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(QFileInfo(home.filePath(QStringLiteral(".local/share/quillbox"))).isDir());
    QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void CommandLineTest::whichDatabase_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("environment"); // QUILLBOX_DATABASE
    QTest::addColumn<QString>("server");      // the connection used; empty: the SQLite file
    QTest::addColumn<QString>("copy");        // "FROM>TO" as locations name them; empty: no copy
    QTest::addColumn<QString>("error");
    const QString pg = QStringLiteral("postgresql://db.example/tally");
    const QString other = QStringLiteral("host=other dbname=tally");
    QTest::newRow("nothing") << QStringList{} << ""
                             << ""
                             << ""
                             << "";
    QTest::newRow("option") << QStringList{"--database", pg} << "" << pg << ""
                            << "";
    QTest::newRow("option=") << QStringList{"--database=" + other} << "" << other << ""
                             << "";
    QTest::newRow("environment") << QStringList{} << other << other << ""
                                 << "";
    QTest::newRow("option wins over the environment") << QStringList{"--database", pg} << other << pg << ""
                                                      << "";
    QTest::newRow("folder wins over the environment") << QStringList{"--database-dir", "/srv/q"} << other << ""
                                                      << ""
                                                      << "";
    QTest::newRow("user data wins over the environment") << QStringList{"--user-database"} << other << ""
                                                         << ""
                                                         << "";
    QTest::newRow("copy ignores the environment")
        << QStringList{"--copy-database", "/srv/old.sqlite", pg} << "not a connection"
        << ""
        << "/srv/old.sqlite>" + pg << "";
    QTest::newRow("copy=") << QStringList{"--copy-database=" + pg, "/srv/new.sqlite"} << ""
                           << "" << pg + ">/srv/new.sqlite"
                           << "";
    QTest::newRow("not a server") << QStringList{"--database", "/srv/q/tallydb.sqlite"} << ""
                                  << ""
                                  << ""
                                  << "must be a PostgreSQL connection string";
    QTest::newRow("environment not a server") << QStringList{} << "/srv/q"
                                              << ""
                                              << ""
                                              << "must be a PostgreSQL connection string";
    QTest::newRow("copy onto itself") << QStringList{"--copy-database", pg, pg} << ""
                                      << "" << pg + ">" + pg << "two different databases";
}

namespace {

// The database a command line names with QUILLBOX_DATABASE as given (none when empty); the usage
// error, if any, holds `error` (none when empty).
DatabaseChoice chosen(const QStringList& args, const QString& environment, const QString& error)
{
    const StartOptions o = parse(args);
    QTest::qCompare(o.action, StartOptions::Action::Run, "o.action", "Run", __FILE__, __LINE__);
    QProcessEnvironment env;
    if (!environment.isEmpty())
        env.insert(QStringLiteral("QUILLBOX_DATABASE"), environment);
    DatabaseChoice choice = chooseDatabase(o, env);
    QTest::qVerify(QString::fromStdString(choice.error).contains(error) && error.isEmpty() == choice.error.empty(),
                   "the usage error", choice.error.c_str(), __FILE__, __LINE__);
    return choice;
}

} // namespace

void CommandLineTest::whichDatabase()
{
    QFETCH(QStringList, args);
    QFETCH(QString, environment);
    QFETCH(QString, server);
    QFETCH(QString, copy);
    QFETCH(QString, error);
    const DatabaseChoice choice = chosen(args, environment, error);
    if (QTest::currentTestFailed())
        return;
    if (!error.isEmpty() && copy.isEmpty())
        return;
    QCOMPARE(choice.server ? QString::fromStdString(choice.server->name) : QString(), server);
    QCOMPARE(choice.copy, !copy.isEmpty());
    if (choice.copy) {
        QCOMPARE(QString::fromStdString(choice.copyFrom.name) + '>' + QString::fromStdString(choice.copyTo.name), copy);
        QCOMPARE(choice.copyTo.engine == Engine::Postgres, copy.section('>', 1).startsWith("postgresql:"));
    }
}

void CommandLineTest::administratorsCommands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("what");  // "create DATABASE ROLE" or "backup DATABASE>FILE"
    QTest::addColumn<QString>("error"); // part of the usage error; empty: none
    const QString pg = QStringLiteral("postgresql://db.example/tally");
    QTest::newRow("create, the default role")
        << QStringList{"--create-database", pg} << "create " + pg + " quillbox_station"
        << "";
    QTest::newRow("create, a role") << QStringList{"--create-database=" + pg, "team1_station"}
                                    << "create " + pg + " team1_station"
                                    << "";
    QTest::newRow("create, a file") << QStringList{"--create-database", "/srv/q"} << "create"
                                    << "--create-database needs a PostgreSQL connection string";
    QTest::newRow("backup of a server") << QStringList{"--backup", pg, "/srv/b.sqlite"}
                                        << "backup " + pg + ">/srv/b.sqlite"
                                        << "";
    QTest::newRow("backup of a file") << QStringList{"--backup", "/srv/q/tallydb.sqlite", "b.sqlite"}
                                      << "backup /srv/q/tallydb.sqlite>b.sqlite"
                                      << "";
    QTest::newRow("backup onto a server") << QStringList{"--backup", "/srv/q/tallydb.sqlite", pg} << "backup"
                                          << "--backup writes a SQLite file, not a server";
}

void CommandLineTest::administratorsCommands()
{
    QFETCH(QStringList, args);
    QFETCH(QString, what);
    QFETCH(QString, error);
    const DatabaseChoice choice = chosen(args, QStringLiteral("host=other dbname=tally"), error); // never used
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!choice.server);
    QCOMPARE(choice.create, what.startsWith("create"));
    QCOMPARE(choice.backup, what.startsWith("backup"));
    if (!error.isEmpty())
        return;
    if (choice.create) {
        QCOMPARE(choice.createIn.engine, Engine::Postgres);
        QCOMPARE("create " + QString::fromStdString(choice.createIn.name + " " + choice.createRole), what);
    } else {
        QCOMPARE("backup " + QString::fromStdString(choice.backupFrom.name + ">" + choice.backupTo), what);
    }
}

void CommandLineTest::passwordsLeaveTheProcessList()
{
    // As main() gets them: each argument its own writable string.
    const QList<QByteArray> given = {"quillbox",
                                     "--database=postgresql://ann:s3cret@db.example/tally",
                                     "--copy-database",
                                     "host=db user=ann password=s3cret dbname=tally",
                                     "postgresql://db.example/tally",
                                     "-platform",
                                     "offscreen",
                                     "/srv/q/tallydb.sqlite"};
    std::vector<QByteArray> storage(given.begin(), given.end());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    hidePasswords(int(argv.size()), argv.data());
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const QByteArray now(argv[i]);
        QCOMPARE(now.size(), given[qsizetype(i)].size());
        QVERIFY2(!now.contains("s3cret"), now.constData());
        // What holds no password stays as it was, for Qt and the process list alike.
        if (!given[qsizetype(i)].contains("s3cret"))
            QCOMPARE(now, given[qsizetype(i)]);
    }
    QVERIFY(QByteArray(argv[1]).startsWith("--database=*"));
}

// The real program, as the process list shows it to every user of the machine once it runs.
void CommandLineTest::runningProgramShowsNoPassword()
{
    const QByteArray secret = "Secret-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    const QStringList args{QStringLiteral("--database"),
                           QStringLiteral("host=127.0.0.1 port=1 dbname=tally password=") +
                               QString::fromLatin1(secret)};
    QTemporaryDir runtime, work;
    QProcessEnvironment env = programEnvironment(runtime.path());
    env.insert(QStringLiteral("QUILLBOX_TRACE"), QStringLiteral("1"));
    shelltest::RunningProgram program(args, work.path(), env);
    QProcess& p = program.process;
    QVERIFY(program.started);
    QVERIFY2(shelltest::toolbarShown(p), p.readAllStandardError().constData());
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QList<QByteArray> shown = cmdline.readAll().split('\0');
    QVERIFY2(!shown.join(' ').contains(secret), shown.join(' ').constData());
    // The arguments are all there, the one with the password masked in its own length.
    QCOMPARE(shown.size(), args.size() + 2); // the program, the arguments, the final separator
    QCOMPARE(shown[1], QByteArray("--database"));
    QCOMPARE(shown[2], QByteArray(args[1].size(), '*'));
}

void CommandLineTest::runningProgramKeepsNoPasswordInReach_data()
{
    QTest::addColumn<QString>("where");     // where the connection string is given
    QTest::addColumn<bool>("withPassword"); // whether it holds a password
    QTest::newRow("environment, with a password") << "environment" << true;
    QTest::newRow("command line, with a password") << "command line" << true;
    QTest::newRow("environment, without a password") << "environment" << false;
}

// The real program, once it runs: its environment as the system keeps it (/proc/PID/environ, which
// removing the variable leaves as it was) holds no password, and a process that was given one
// cannot be dumped to a core file or read by a debugger of the same user. Without a password the
// program stays as every program is. With rights to read any process (as root), the program runs as
// an unprivileged user, so that who may read it shows.
void CommandLineTest::runningProgramKeepsNoPasswordInReach()
{
    QFETCH(QString, where);
    QFETCH(bool, withPassword);
    const QByteArray secret = "Secret-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    const QString conninfo = QStringLiteral("host=127.0.0.1 port=1 dbname=tally") +
                             (withPassword ? " password=" + QString::fromLatin1(secret) : QString());
    QTemporaryDir runtime, work;
    const bool asRoot = ::geteuid() == 0;
    constexpr uid_t Nobody = 65534;
    const uid_t runsAs = asRoot ? Nobody : ::geteuid();
    if (asRoot)
        for (const QTemporaryDir* d : {&runtime, &work})
            QCOMPARE(::chown(QFile::encodeName(d->path()).constData(), Nobody, Nobody), 0);
    QProcessEnvironment env = programEnvironment(runtime.path());
    env.insert(QStringLiteral("QUILLBOX_TRACE"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), work.path());
    env.remove(QStringLiteral("PGPASSWORD"));
    QStringList args;
    if (where == QLatin1String("environment"))
        env.insert(QStringLiteral("QUILLBOX_DATABASE"), conninfo);
    else
        args << QStringLiteral("--database") << conninfo;
    std::function<void()> asNobody;
    if (asRoot)
        asNobody = [] {
            if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(126);
        };
    shelltest::RunningProgram program(args, work.path(), env, asNobody);
    QProcess& p = program.process;
    QVERIFY(program.started);
    QVERIFY2(shelltest::toolbarShown(p), p.readAllStandardError().constData());

    // The system gives a process that may not be dumped to its owner no more: its files are root's.
    const QString environ = QStringLiteral("/proc/%1/environ").arg(p.processId());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(environ).constData(), &st), 0);
    QCOMPARE(st.st_uid, withPassword ? uid_t(0) : runsAs);
    QFile file(environ);
    if (!file.open(QIODevice::ReadOnly)) {
        QVERIFY2(withPassword && !asRoot, "the environment of the program cannot be read"); // nor by anyone else
        return;
    }
    // (The block is not printed on a failure: it is the test's own environment too.)
    const QByteArray block = file.readAll();
    QVERIFY2(!block.contains(secret), "the password is in the program's environment");
    if (where == QLatin1String("environment")) {
        // The variable's own bytes, each a star in its place; a value without a password as it was.
        const QByteArray shown = withPassword ? QByteArray(conninfo.size(), '*') : conninfo.toLatin1();
        QVERIFY2(block.contains("\0QUILLBOX_DATABASE=" + shown + '\0'), "the variable is not as expected");
    }
}

void CommandLineTest::namedFolderWinsOverTheEnvironment_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("starts");
    QTest::newRow("no option: the environment is used") << "" << false;
    QTest::newRow("--database-dir") << "--database-dir" << true;
    QTest::newRow("--user-database") << "--user-database" << true;
}

void CommandLineTest::namedFolderWinsOverTheEnvironment()
{
    // QUILLBOX_DATABASE names no server: a start that used it is refused.
    QFETCH(QString, option);
    QFETCH(bool, starts);
    QTemporaryDir runtime, home, folder;
    QProcessEnvironment env = programEnvironment(runtime.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.insert(QStringLiteral("QUILLBOX_TRACE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUILLBOX_DATABASE"), folder.path());
    QStringList args;
    if (!option.isEmpty())
        args << option;
    if (option == QLatin1String("--database-dir"))
        args << folder.path();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home.path());
    p.start(QStringLiteral(QUILLBOX_BIN), args);
    QVERIFY(p.waitForStarted());
    const bool shown = shelltest::toolbarShown(p);
    if (!starts) {
        QVERIFY(!shown);
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), UsageExitStatus);
        QVERIFY(p.readAllStandardError().contains("must be a PostgreSQL connection string"));
        return;
    }
    QVERIFY2(shown, p.readAllStandardError().constData());
    p.terminate();
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitCode(), 0);
}

void CommandLineTest::sameDatabaseSameKeyHoweverNamed_data()
{
    // Two ways of naming a database; "DIR" stands for a folder, "LINK" for a link to it, "OTHER"
    // for another folder; a server is a connection string.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("folder and its link") << "DIR"
                                         << "LINK" << true;
    QTest::newRow("folder with a trailing slash") << "DIR"
                                                  << "DIR/" << true;
    QTest::newRow("two folders") << "DIR"
                                 << "OTHER" << false;
    QTest::newRow("URI and keywords") << "postgresql://db.example:5433/tally"
                                      << "dbname=tally port=5433 host=db.example" << true;
    QTest::newRow("with and without a password") << "host=db dbname=tally user=ann password=s3cret"
                                                 << "host=db dbname=tally user=ann" << true;
    QTest::newRow("two servers") << "host=db dbname=tally"
                                 << "host=db2 dbname=tally" << false;
    QTest::newRow("two databases on one server") << "host=db dbname=tally"
                                                 << "host=db dbname=other" << false;
    QTest::newRow("a file and a server") << "DIR"
                                         << "host=db dbname=tally" << false;
}

// The key a copy is found by, and the name its toolbar shows: the same database gives one key
// however it was named, and the name never carries a password.
void CommandLineTest::sameDatabaseSameKeyHoweverNamed()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("d")) && QDir(root.path()).mkpath(QStringLiteral("o")));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("d")), root.filePath(QStringLiteral("l"))));
    const auto working = [&](QString name) {
        name.replace(QLatin1String("DIR"), root.filePath(QStringLiteral("d")));
        name.replace(QLatin1String("LINK"), root.filePath(QStringLiteral("l")));
        name.replace(QLatin1String("OTHER"), root.filePath(QStringLiteral("o")));
        DatabaseChoice choice;
        if (name.contains(u'=') || name.startsWith(QLatin1String("postgresql:")))
            choice.server = postgresServer(name.toStdString());
        return workingDatabase(choice, choice.server ? QString() : name);
    };
    const WorkingDatabase a = working(first), b = working(second);
    QCOMPARE(a.key == b.key, same);
    for (const WorkingDatabase& w : {a, b}) {
        QVERIFY2(!w.shown.contains(QLatin1String("s3cret")) && !w.key.contains(QLatin1String("s3cret")),
                 qPrintable(w.shown));
        QVERIFY(!w.shown.isEmpty());
    }
    if (first == QLatin1String("DIR"))
        QCOMPARE(a.shown, root.filePath(QStringLiteral("d/tallydb.sqlite")));
    // No folder: the working directory's file.
    QCOMPARE(workingDatabase({}, {}).shown, QDir::current().filePath(QStringLiteral("tallydb.sqlite")));
}

QB_TEST(CommandLineTest)
#include "tst_command_line.moc"
