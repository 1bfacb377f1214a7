#include "shell/database_options.h"

#include "data/copy_database.h"
#include "data/tables.h"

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

DatabaseChoice chooseDatabase(const StartOptions& options, const QProcessEnvironment& env)
{
    DatabaseChoice choice;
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
    const bool hid = value && carriesPassword(value);
    if (hid)
        std::memset(value, '*', std::strlen(value));
    ::unsetenv("QUILLBOX_DATABASE");
    return hid;
}

void keepPasswordsInReachOfNoOne(bool passwordGiven)
{
    if (passwordGiven || std::getenv("PGPASSWORD"))
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

int runCopyDatabase(const DatabaseChoice& choice)
{
    Station from(choice.copyFrom), to(choice.copyTo);
    const CopyReport report = copyDatabase(from, to, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (!report.ok) {
        std::fprintf(stderr, "quillbox: %s\n", report.error.c_str());
        return 1;
    }
    std::int64_t total = 0;
    for (auto n : report.target)
        total += n;
    std::printf("Done: %lld records copied, the counts agree.\n", static_cast<long long>(total));
    return 0;
}

} // namespace qb
