/*
 * Settles which database a start or an administrator's command works on, keeps passwords out of
 * sight, and runs the three commands. chooseDatabase turns the parsed options into a
 * DatabaseChoice, from which workingDatabase and the run functions take what they need. The
 * masking functions overwrite the argument and environment text in place, so they must run after
 * the values have been copied out of it. The run functions return 0, or 1 with the reason on
 * standard error.
 */
#include "shell/database_options.h"

#include "data/backup_database.h"
#include "data/copy_database.h"
#include "data/create_database.h"
#include "data/tables.h"
#include "store/layout.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>

namespace qb {

namespace {

bool isServerName(const std::string& text)
{
    return locationOf(text, DatabaseFileName).engine == Engine::Postgres;
}

} // namespace

// Each command returns from its own branch, so QUILLBOX_DATABASE is not looked at for it. `error`
// can be set while the locations are filled in too, so it has to be tested before they are used.
// When no error, command or server is set, the SQLite file is meant.
DatabaseChoice chooseDatabase(const StartOptions& options, const QProcessEnvironment& env)
{
    DatabaseChoice choice;
    if (options.create) {
        choice.create = true;
        choice.createIn = locationOf(options.createName.toStdString(), DatabaseFileName);
        choice.createRole = options.createRole.toStdString();
        if (choice.createIn.engine != Engine::Postgres)
            choice.error = "--create-database needs a PostgreSQL connection string, such as postgresql://host/dbname "
                           "or \"host=... dbname=...\"; a file is made by its first station";
        return choice;
    }
    if (options.backup) {
        choice.backup = true;
        choice.backupFrom = locationOf(options.backupFrom.toStdString(), DatabaseFileName);
        choice.backupTo = options.backupTo.toStdString();
        if (isServerName(choice.backupTo))
            choice.error = "--backup writes a SQLite file, not a server: copy onto a server with --copy-database";
        return choice;
    }
    if (options.copy) {
        choice.copy = true;
        choice.copyFrom = locationOf(options.copyFrom.toStdString(), DatabaseFileName);
        choice.copyTo = locationOf(options.copyTo.toStdString(), DatabaseFileName);
        if (choice.copyFrom == choice.copyTo)
            choice.error = "--copy-database needs two different databases";
        return choice;
    }
    std::optional<std::string> named;
    if (options.server) {
        named = options.serverName.toStdString();
    } else if (options.database.kind == DatabaseFolder::Kind::WorkingDirectory) {
        // The environment names the database only where the command line names none: a folder
        // given there wins.
        const QString fromEnv = env.value(QStringLiteral("QUILLBOX_DATABASE"));
        // A variable that is set but empty counts as not set.
        if (!fromEnv.isEmpty())
            named = fromEnv.toStdString();
    }
    if (named) {
        if (!isServerName(*named)) {
            choice.error = "the database to use must be a PostgreSQL connection string, such as "
                           "postgresql://host/dbname or \"host=... dbname=...\"";
            return choice;
        }
        choice.server = postgresServer(*named);
    }
    return choice;
}

WorkingDatabase workingDatabase(const DatabaseChoice& choice, const QString& folder)
{
    if (choice.server) {
        // Its settings in libpq's own order, without the password: the same for every spelling.
        const QString settings = QString::fromStdString(shownLocation(*choice.server));
        return {settings + QStringLiteral(" (PostgreSQL)"), QStringLiteral("postgresql:") + settings};
    }
    const QString dir = folder.isEmpty() ? QDir::currentPath() : folder;
    const QString file = QString::fromLatin1(DatabaseFileName);
    // canonicalFilePath() resolves links, and gives an empty string when the folder does not
    // exist, hence the fallback. If /home/u/db links to /srv/db, `shown` keeps /home/u/db while
    // `key` starts with sqlite:/srv/db, so both ways in share one key.
    QString canonical = QFileInfo(dir).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    return {QDir::cleanPath(QFileInfo(dir).absoluteFilePath()) + u'/' + file,
            QStringLiteral("sqlite:") + canonical + u'/' + file};
}

bool hidePasswords(int argc, char** argv)
{
    // Wherever it stands: a value of its own, or after the = of an option (--database=...).
    bool hid = false;
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        char* eq = a[0] == '-' ? std::strchr(a, '=') : nullptr;
        char* value = eq && !carriesPassword(a) ? eq + 1 : a;
        if (carriesPassword(value)) {
            std::memset(value, '*', std::strlen(value));
            hid = true;
        }
    }
    return hid;
}

bool hideEnvironmentPassword()
{
    // Until the environment is changed, each variable's text lies in the block the system shows.
    char* value = std::getenv("QUILLBOX_DATABASE");
    // getenv() gives a pointer to the variable's own text, so the masking has to come before
    // unsetenv(), after which the name no longer leads to it.
    const bool hid = value && carriesPassword(value);
    if (hid)
        std::memset(value, '*', std::strlen(value));
    ::unsetenv("QUILLBOX_DATABASE");
    return hid;
}

void keepPasswordsInReachOfNoOne(bool passwordGiven)
{
    // PGPASSWORD is only tested for being there and stays set, as libpq reads it when connecting.
    if (passwordGiven || std::getenv("PGPASSWORD"))
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

namespace {

// A line of a command's progress, at once.
void printLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // Piped output is buffered in blocks, so without the flush progress would turn up late.
    std::fflush(stdout);
}

// A command that did not go through: why, on standard error; its exit status.
int stopped(const std::string& error)
{
    std::fprintf(stderr, "quillbox: %s\n", error.c_str());
    return 1;
}

template <typename Counts> long long total(const Counts& counts)
{
    long long n = 0;
    for (auto c : counts)
        n += c;
    return n;
}

} // namespace

int runCopyDatabase(const DatabaseChoice& choice)
{
    Station from(choice.copyFrom), to(choice.copyTo);
    const CopyReport report = copyDatabase(from, to, printLine);
    if (!report.ok)
        return stopped(report.error);
    std::printf("Done: %lld records copied, the counts agree.\n", total(report.target));
    return 0;
}

int runCreateDatabase(const DatabaseChoice& choice)
{
    // Everything on standard output is SQL: what was done as comments, then the grants, so that
    // the output can go straight to psql.
    auto comment = [](std::string line) {
        for (char& c : line)
            if (c == '\n' || c == '\r')
                c = ' '; // one comment line, whatever a name holds
        std::printf("-- %s\n", line.c_str());
        std::fflush(stdout);
    };
    DatabaseOptions options;
    // Set before the station is built, since the options go into its constructor. The callback
    // holds `comment` by reference, which outlives `station` because it is declared first.
    options.layoutProgress = [&comment](const std::string& what) { comment("upgrading: " + what); };
    Station station(choice.createIn, options);
    comment("Quillbox layout " + std::to_string(CurrentLayout) + " in " + station.shownName());
    const CreateReport report = createDatabase(station, choice.createRole);
    // Printed before `ok` is tested, so a failed run still shows what was reported as done; the
    // grants follow only on success.
    for (const std::string& line : report.done)
        comment(line);
    if (!report.ok)
        return stopped(report.error);
    comment("the rights the stations' role " + choice.createRole + " needs:");
    for (const std::string& line : report.grants)
        std::printf("%s\n", line.c_str());
    return 0;
}

int runBackup(const DatabaseChoice& choice)
{
    // Hands over the locations as they are, where runCopyDatabase first builds a Station for each
    // side.
    const BackupReport report = backupDatabase(choice.backupFrom, choice.backupTo, printLine);
    if (!report.ok)
        return stopped(report.error);
    std::printf("Done: %lld records in %s.\n", total(report.counts), choice.backupTo.c_str());
    return 0;
}

} // namespace qb
