#include "shell/database_options.h"

#include "data/copy_database.h"
#include "data/tables.h"

#include <cstdio>
#include <cstring>

namespace qb {

namespace {

const QString DatabaseOption = QStringLiteral("--database");
const QString CopyOption = QStringLiteral("--copy-database");

bool isServerName(const std::string& text)
{
    return locationOf(text, DatabaseFileName).engine == Engine::Postgres;
}

} // namespace

DatabaseChoice chooseDatabase(const QStringList& arguments, const QProcessEnvironment& env)
{
    DatabaseChoice choice;
    std::optional<std::string> named;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == DatabaseOption || a.startsWith(DatabaseOption + QLatin1Char('='))) {
            const bool inline_ = a != DatabaseOption;
            if (!inline_ && i + 1 >= arguments.size()) {
                choice.error = "--database needs a PostgreSQL connection string (a URI or keywords)";
                return choice;
            }
            named = (inline_ ? a.mid(DatabaseOption.size() + 1) : arguments[++i]).toStdString();
        } else if (a == CopyOption) {
            if (i + 2 >= arguments.size()) {
                choice.error = "--copy-database needs the database to copy from and the one to copy to";
                return choice;
            }
            choice.copy = true;
            choice.copyFrom = locationOf(arguments[i + 1].toStdString(), DatabaseFileName);
            choice.copyTo = locationOf(arguments[i + 2].toStdString(), DatabaseFileName);
            i += 2;
        }
    }
    if (!named) {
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
    if (choice.copy && choice.copyFrom == choice.copyTo)
        choice.error = "--copy-database needs two different databases";
    return choice;
}

void hidePasswords(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        const bool inline_ = std::strncmp(a, "--database=", 11) == 0;
        const int values = std::strcmp(a, "--database") == 0 ? 1 : std::strcmp(a, "--copy-database") == 0 ? 2 : 0;
        auto mask = [](char* v) {
            if (carriesPassword(v))
                std::memset(v, '*', std::strlen(v));
        };
        if (inline_)
            mask(a + 11);
        for (int k = 1; k <= values && i + k < argc; ++k)
            mask(argv[i + k]);
        i += values;
    }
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
