#include "data/context.h"
#include "data/globals.h"
#include "desktop/single_instance.h"
#include "dialogs/dialogs.h"
#include "dialogs/waiting.h"
#include "shell/command_line.h"
#include "shell/database_options.h"
#include "shell/startup.h"
#include "shell/termination.h"
#include "shell/toolbar.h"
#include "ui/accessibility.h"
#include "ui/help.h"
#include "ui/qt_dialogs.h"
#include "ui/waiting_window.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// QUILLBOX_TRACE=1: one line on standard output when the toolbar is shown and when another copy
// asks it to come to the front (start-up timing, scripted checks).
void trace(const char* what)
{
    static const bool on = qEnvironmentVariableIntValue("QUILLBOX_TRACE") != 0;
    if (!on)
        return;
    std::fputs(what, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QStringList argumentsOf(int argc, char** argv)
{
    QStringList out;
    for (int i = 0; i < argc; ++i)
        out << QString::fromLocal8Bit(argv[i]);
    return out;
}

// The platform Qt is asked for: -platform on the command line, else QT_QPA_PLATFORM.
QByteArray askedPlatform(const QStringList& arguments)
{
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
        if (arguments.at(i) == QLatin1String("-platform") || arguments.at(i) == QLatin1String("--platform"))
            return arguments.at(i + 1).toLocal8Bit();
    return qgetenv("QT_QPA_PLATFORM");
}

QString noDisplayText(const QStringList& arguments)
{
    const QString wayland =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so");
    return qb::noDisplayText(QProcessEnvironment::systemEnvironment(), askedPlatform(arguments),
                             QFileInfo::exists(wayland));
}

bool usesServer(const qb::DatabaseChoice& database)
{
    if (database.copy)
        return database.copyFrom.engine == qb::Engine::Postgres || database.copyTo.engine == qb::Engine::Postgres;
    return database.server.has_value();
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList arguments = argumentsOf(argc, argv);
    const qb::StartOptions options = qb::parseCommandLine(arguments, QStringLiteral(QUILLBOX_VERSION));
    const qb::DatabaseChoice database = qb::chooseDatabase(options, QProcessEnvironment::systemEnvironment());
    // The connection string may hold a password: out of the process list, out of the environment
    // the system shows and of the programs started from here, and out of core files.
    const bool hidArgument = qb::hidePasswords(argc, argv);
    const bool hidVariable = qb::hideEnvironmentPassword();
    qb::keepPasswordsInReachOfNoOne(hidArgument || hidVariable);
    switch (options.action) {
    case qb::StartOptions::Action::Run: break;
    case qb::StartOptions::Action::ShowHelp:
    case qb::StartOptions::Action::ShowVersion: std::fputs(qPrintable(options.text), stdout); return 0;
    case qb::StartOptions::Action::Refuse:
        std::fprintf(stderr, "quillbox: %s\n", qPrintable(options.text));
        return qb::UsageExitStatus;
    }
    if (!database.error.empty()) {
        std::fprintf(stderr, "quillbox: %s\n", database.error.c_str());
        return qb::UsageExitStatus;
    }
    if (usesServer(database)) {
        // The PostgreSQL engine is a module beside the program: one that is missing is told at once.
        if (const std::string problem = qb::serverEngineProblem(); !problem.empty()) {
            std::fprintf(stderr, "quillbox: %s\n", problem.c_str());
            return 1;
        }
    }
    if (database.copy)
        return qb::runCopyDatabase(database);
    if (database.create)
        return qb::runCreateDatabase(database);
    if (database.backup)
        return qb::runBackup(database);
    QString folder; // of the database file; empty: the working directory
    if (database.server) {
        qb::Station::setMainLocation(*database.server);
    } else {
        QString error;
        const auto chosen = qb::databaseFolder(options.database, QProcessEnvironment::systemEnvironment(), error);
        if (!chosen) {
            std::fprintf(stderr, "quillbox: %s\n", qPrintable(error));
            return qb::UsageExitStatus;
        }
        folder = *chosen;
        if (!folder.isEmpty())
            qb::Station::setMainLocation(
                qb::sqliteFile(QFile::encodeName(folder).toStdString() + '/' + qb::DatabaseFileName));
    }
    const qb::WorkingDatabase working = qb::workingDatabase(database, folder);

    if (const QByteArray platform = qb::preferredPlatform(QProcessEnvironment::systemEnvironment());
        !platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    std::optional<qb::PlatformStart> platformStart(std::in_place, noDisplayText(arguments));
    QApplication app(argc, argv);
    platformStart.reset();
    QApplication::setApplicationName(QStringLiteral("quillbox"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLBOX_VERSION));
    // The desktop entry's name: desktops match the running windows to their launcher by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLBOX_APP_ID));
    // No display name: Qt would append it to every title, and the windows carry their own.
    qb::setDefaultDialogs(&qb::qtDialogs());
    // What a store operation shows while the program waits for it.
    qb::setWaitingWindow(&qb::qtWaitingWindow());
    // Screen readers: the windows' roles, the help as a document.
    qb::installAccessibility();

    // One copy per database: a start on another database runs beside this one.
    qb::SingleInstance instance(qb::SingleInstance::nameFor(working.key));
    // The first copy listens for later ones once its toolbar is up.
    switch (instance.claim(false)) {
    case qb::SingleInstance::Claim::First: break;
    case qb::SingleInstance::Claim::Unavailable:
        // No earlier copy can be seen; the program runs, without telling later copies apart.
        std::fprintf(stderr, "quillbox: cannot make the lock file %s; a second copy will not be noticed\n",
                     qPrintable(instance.lockPath()));
        break;
    case qb::SingleInstance::Claim::Activated: return 0;
    case qb::SingleInstance::Claim::Failed:
        std::fputs("quillbox: another copy is running but does not answer\n", stderr);
        return 1;
    }

    qb::globals() = qb::Globals{};
    qb::setHelpFile(QStringLiteral("TALLYDOC.HLP"));

    if (const QString notice =
            qb::notKeptAboveText(QGuiApplication::platformName(), QProcessEnvironment::systemEnvironment());
        !notice.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(notice));

    qb::Toolbar toolbar;
    toolbar.setDatabaseName(working.shown);
    QObject::connect(&toolbar, &qb::Toolbar::shown, &instance, [&instance] {
        // The toolbar's first paint has begun; it is on screen once that paint has been drawn and
        // flushed, which the event loop finishes before it runs a zero timer.
        QTimer::singleShot(0, &instance, [&instance] {
            if (!instance.listen())
                std::fputs("quillbox: a later start cannot reach this copy\n", stderr);
            trace("shown");
        });
    });
    QObject::connect(&instance, &qb::SingleInstance::activationRequested, &toolbar, [&toolbar] {
        toolbar.bringToFront();
        trace("activated");
    });
    qb::TerminationWatcher termination;
    // Not inside a store operation's wait: its window's buffers are in use until it ends.
    QObject::connect(&termination, &qb::TerminationWatcher::terminationRequested, &toolbar,
                     [&toolbar] { qb::later(&toolbar, [&toolbar] { toolbar.requestClose(); }); });
    QObject::connect(&toolbar, &qb::Toolbar::closed, &instance, &qb::SingleInstance::stopListening);
    QObject::connect(&toolbar, &qb::Toolbar::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    toolbar.open();
    // Should the first paint not come (a minimised start), listen all the same.
    QTimer::singleShot(250, &instance, [&instance] { instance.listen(); });
    app.exec();
    return 0;
}
