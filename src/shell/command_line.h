#pragma once
// The command line: read before the application object exists, so that --help and --version work
// without a display. Qt's own options (-platform, -style, ...) pass through to Qt.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

// Which folder holds the database file, as the command line names it. Each way of naming the
// database is one option; at most one of them may be given.
struct DatabaseFolder {
    enum class Kind {
        WorkingDirectory, // no option: tallydb.sqlite in the working directory
        Folder,           // --database-dir DIR
        UserData,         // --user-database: $XDG_DATA_HOME/quillbox, made on first use
    };
    Kind kind = Kind::WorkingDirectory;
    QString folder; // Folder: as given
};

struct StartOptions {
    enum class Action {
        Run,
        ShowHelp,    // `text` goes to standard output; exit status 0
        ShowVersion, // likewise
        Refuse,      // `text` is the reason, for standard error; exit status 2
    };
    Action action = Action::Run;
    QString text;
    DatabaseFolder database;
    // --database names a server, --copy-database FROM TO a copy; both are read by chooseDatabase.
    // The values may hold a password: never shown.
    bool server = false, copy = false;
    QString serverName, copyFrom, copyTo;
    // --create-database CONNECTION [ROLE] and --backup FROM FILE, the administrator's commands.
    bool create = false, backup = false;
    QString createName, createRole, backupFrom, backupTo;
};

// The exit status of a command line the program refuses, or a database folder it cannot use.
inline constexpr int UsageExitStatus = 2;

// `arguments` as main() gets them, the program's name first.
StartOptions parseCommandLine(const QStringList& arguments, const QString& version);

// The folder the database file goes in: empty for the working directory. A folder that cannot be
// used (missing, not a folder, not writable; the user data folder is made when missing) gives
// `error` a message for the user and returns nothing.
std::optional<QString> databaseFolder(const DatabaseFolder& location, const QProcessEnvironment& env, QString& error);

} // namespace qb
