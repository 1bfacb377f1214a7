/*
 * Turns the program's arguments into a StartOptions, and the folder choice in it into a path that
 * has been tested for use. parseCommandLine comes first: it lets QCommandLineParser split the
 * arguments, then applies the rules the parser does not know, such as how many arguments a command
 * takes and which options exclude each other. Anything it refuses comes back as an action with a
 * text, not as an error code. databaseFolder is the second step and works on the `database` member
 * of that result; only there is the folder looked at or made.
 */
#include "shell/command_line.h"

#include "store/select/database_location.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qb {

namespace {

// Qt's own options, which the application object takes off the command line after us.
struct QtOption {
    const char* name;
    bool takesValue;
};
// The parser refuses options it was not told of, so each one is declared to it. takesValue has to
// be right: with -platform offscreen, a false here would leave offscreen behind as a positional
// argument, and the start would be refused for having one too many.
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"display", true},         {"geometry", true},
    {"style", true},           {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"widgetcount", false},    {"nograb", false},
    {"dograb", false},         {"sync", false},
};

const QString kProgram = QStringLiteral("quillbox");

QString withTrailingNewline(QString text)
{
    if (!text.endsWith(u'\n'))
        text += u'\n';
    return text;
}

// Builds a fresh StartOptions holding just the action and the text, so whatever parseCommandLine
// had gathered by then is dropped and the caller must look at `action` before the other fields.
// Unlike the help and version texts, this one has no newline at its end.
StartOptions refuse(const QString& reason)
{
    StartOptions o;
    o.action = StartOptions::Action::Refuse;
    o.text = reason + QStringLiteral("\nTry '%1 --help' for more information.").arg(kProgram);
    return o;
}

// The user's data folder as the XDG base directory rules give it: $XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share.
QString userDataHome(const QProcessEnvironment& env)
{
    // A relative XDG_DATA_HOME counts as unset. With /srv/data/ the result is /srv/data, the
    // trailing slash cleaned away, and databaseFolder then uses /srv/data/quillbox.
    const QString xdg = env.value(QStringLiteral("XDG_DATA_HOME"));
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    QString home = env.value(QStringLiteral("HOME"));
    if (home.isEmpty())
        home = QDir::homePath();
    return QDir::cleanPath(home + QStringLiteral("/.local/share"));
}

// Whether the database file and its journal can be made in `folder`.
bool usable(const QString& folder, QString& error)
{
    const QFileInfo info(folder);
    if (!info.exists()) {
        error = QStringLiteral("the database folder %1 does not exist").arg(folder);
        return false;
    }
    if (!info.isDir()) {
        error = QStringLiteral("the database folder %1 is not a folder").arg(folder);
        return false;
    }
    // Making files in a folder takes write and search permission on the folder itself, hence W_OK
    // with X_OK. errno holds the reason only until another call changes it, so the message is
    // built right here.
    if (::access(QFile::encodeName(folder).constData(), R_OK | W_OK | X_OK) != 0) {
        error = QStringLiteral("the database folder %1 cannot be written to: %2")
                    .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace

// Works in a fixed order: syntax, help, version, the count of positional arguments, the commands'
// values, options that exclude each other, then the folder. The first check that fails decides the
// message, so --help wins over --version and over a wrong combination, but not over an unknown
// option, which already fails in parse().
StartOptions parseCommandLine(const QStringList& arguments, const QString& version)
{
    QCommandLineParser parser;
    // Qt's options are single-dash words (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("A desktop organiser for developers of database applications.\n"
                       "Without an option the database tallydb.sqlite is kept in the working directory."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // The third argument, the value's name, is what makes an option take a value; --user-database
    // has none and so is a plain switch.
    const QCommandLineOption folder(QStringLiteral("database-dir"),
                                    QStringLiteral("Keep the database in the folder <DIR>, which must exist."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption userData(
        QStringLiteral("user-database"),
        QStringLiteral("Keep the database in the user's data folder, $XDG_DATA_HOME/quillbox "
                       "(else ~/.local/share/quillbox), made on first use."));
    const QCommandLineOption server(
        QStringLiteral("database"),
        QStringLiteral("Use the database on a PostgreSQL server named by <CONNECTION>, a libpq URI "
                       "(postgresql://host/dbname) or keyword string; QUILLBOX_DATABASE does the same. "
                       "Keep passwords in ~/.pgpass, not here."),
        QStringLiteral("CONNECTION"));
    const QCommandLineOption copy(
        QStringLiteral("copy-database"),
        QStringLiteral("Copy every record of <FROM> into TO, which must hold none, then stop. Each is a "
                       "database file, a folder holding tallydb.sqlite or a PostgreSQL connection."),
        QStringLiteral("FROM"));
    const QCommandLineOption create(
        QStringLiteral("create-database"),
        QStringLiteral("Make the tables of the PostgreSQL database <CONNECTION> as their owner (or bring them up "
                       "to date), then print the GRANT lines the stations' role ROLE needs (quillbox_station "
                       "unless given)."),
        QStringLiteral("CONNECTION"));
    const QCommandLineOption backup(
        QStringLiteral("backup"),
        QStringLiteral("Write a copy of the database <FROM> into the new SQLite file FILE while stations go on "
                       "saving, then stop. FROM is as for --copy-database; restore with --copy-database FILE TO."),
        QStringLiteral("FROM"));
    parser.addOption(folder);
    parser.addOption(userData);
    parser.addOption(server);
    parser.addOption(copy);
    parser.addOption(create);
    parser.addOption(backup);
    // These declarations only feed the help text. The parser accepts however many positional
    // arguments it is given, which is why they are counted further down.
    parser.addPositionalArgument(QStringLiteral("TO"), QStringLiteral("With --copy-database: the database to copy to."),
                                 QStringLiteral("[TO]"));
    parser.addPositionalArgument(QStringLiteral("ROLE"),
                                 QStringLiteral("With --create-database: the role the stations' logins belong to."),
                                 QStringLiteral("[ROLE]"));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("With --backup: the file to write."),
                                 QStringLiteral("[FILE]"));
    for (const QtOption& q : kQtOptions) {
        QCommandLineOption o(QLatin1String(q.name));
        if (q.takesValue)
            o.setValueName(QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }

    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        StartOptions o;
        o.action = StartOptions::Action::ShowHelp;
        // The usage line names the program as users start it, whatever the path it came from.
        QStringList lines = parser.helpText().split(u'\n');
        if (!lines.isEmpty())
            lines.first() = QStringLiteral("Usage: %1 [options]").arg(kProgram);
        // Qt's own options are not offered: they are passed on, not explained.
        lines.removeIf([](const QString& l) { return l.trimmed().startsWith(QLatin1String("--help-all")); });
        o.text = withTrailingNewline(lines.join(u'\n'));
        return o;
    }
    if (parser.isSet(versionOption)) {
        StartOptions o;
        o.action = StartOptions::Action::ShowVersion;
        o.text = QStringLiteral("%1 %2\n").arg(kProgram, version);
        return o;
    }
    // An argument may be a connection string with a password in it: never repeated.
    auto quoted = [](const QString& a) { return carriesPassword(a.toStdString()) ? QStringLiteral("***") : a; };
    const QStringList rest = parser.positionalArguments();
    // The commands and the arguments each takes after its option's value: at least, at most.
    struct Command {
        const QCommandLineOption* option;
        qsizetype least, most;
        const char* needs;
    };
    const Command commands[] = {
        {&copy, 1, 1, "--copy-database needs the database to copy from and the one to copy to"},
        {&create, 0, 1, ""},
        {&backup, 1, 1, "--backup needs the database to copy and the file to write"},
    };
    // Stays 0 when no command is given, so that a stray word is refused. For --copy-database A B
    // C, `rest` is B and C, `allowed` becomes 1, and rest.at(1), which is C, is the one named in
    // the message.
    qsizetype allowed = 0;
    for (const Command& c : commands) {
        if (!parser.isSet(*c.option))
            continue;
        if (parser.values(*c.option).size() > 1)
            return refuse(QStringLiteral("--%1 is given more than once").arg(c.option->names().constFirst()));
        if (rest.size() < c.least)
            return refuse(QString::fromLatin1(c.needs));
        allowed = c.most;
    }
    if (rest.size() > allowed)
        return refuse(QStringLiteral("unexpected argument '%1'").arg(quoted(rest.at(allowed))));
    if (parser.values(server).size() > 1)
        return refuse(QStringLiteral("--database is given more than once"));

    // From here the values are copied out before the check on combinations, so `o` may for a
    // moment hold several commands at once; a refusal returns another object.
    StartOptions o;
    o.server = parser.isSet(server);
    o.copy = parser.isSet(copy);
    if (o.server)
        o.serverName = parser.value(server);
    if (o.copy) {
        o.copyFrom = parser.value(copy);
        // The check against `least` has made sure that `rest` is not empty here.
        o.copyTo = rest.constFirst();
    }
    o.create = parser.isSet(create);
    if (o.create) {
        o.createName = parser.value(create);
        // `rest` may be empty since the role is optional; a role given as an empty string is
        // refused below rather than replaced by the default.
        o.createRole = rest.isEmpty() ? QStringLiteral("quillbox_station") : rest.constFirst();
        if (o.createRole.isEmpty())
            return refuse(QStringLiteral("--create-database needs a role's name"));
    }
    o.backup = parser.isSet(backup);
    if (o.backup) {
        o.backupFrom = parser.value(backup);
        o.backupTo = rest.constFirst();
    }
    // The ways of naming the database exclude each other.
    QStringList named;
    // Only option names are collected, never their values. --database-dir X with --user-database
    // gives "--database-dir and --user-database cannot be used together".
    for (const QCommandLineOption* option : {&folder, &userData, &server, &copy, &create, &backup})
        if (parser.isSet(*option))
            named << QStringLiteral("--") + option->names().constFirst();
    if (named.size() > 1)
        return refuse(QStringLiteral("%1 cannot be used together").arg(named.join(QStringLiteral(" and "))));
    if (parser.isSet(folder)) {
        if (parser.values(folder).size() > 1)
            return refuse(QStringLiteral("--database-dir is given more than once"));
        o.database.kind = DatabaseFolder::Kind::Folder;
        o.database.folder = parser.value(folder);
        if (o.database.folder.isEmpty())
            return refuse(QStringLiteral("--database-dir needs a folder"));
    } else if (parser.isSet(userData)) {
        o.database.kind = DatabaseFolder::Kind::UserData;
    }
    return o;
}

// An empty string is a result, the working directory, while nullopt is the failure, so callers
// must test the optional and not the string. `error` is written only on failure.
std::optional<QString> databaseFolder(const DatabaseFolder& location, const QProcessEnvironment& env, QString& error)
{
    switch (location.kind) {
    case DatabaseFolder::Kind::WorkingDirectory: return QString();
    case DatabaseFolder::Kind::Folder: {
        // A relative folder is tied to the current directory now, so the path returned no longer
        // depends on it.
        const QString folder = QFileInfo(location.folder).absoluteFilePath();
        if (!usable(folder, error))
            return std::nullopt;
        return QDir::cleanPath(folder);
    }
    case DatabaseFolder::Kind::UserData: {
        const QString folder = userDataHome(env) + QStringLiteral("/quillbox");
        // Permissions are set only on a folder made here; an existing one keeps its own. mkpath()
        // makes missing parents as well, but only the last folder gets the owner-only permissions.
        if (!QFileInfo(folder).exists()) {
            // Made private to the user, as the XDG rules ask of a data folder the program makes.
            if (!QDir().mkpath(folder) ||
                !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
                error = QStringLiteral("cannot make the database folder %1").arg(folder);
                return std::nullopt;
            }
        }
        if (!usable(folder, error))
            return std::nullopt;
        return folder;
    }
    }
    return std::nullopt;
}

} // namespace qb
