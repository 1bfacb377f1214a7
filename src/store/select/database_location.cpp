#include "store/select/database_location.h"

#include "store/postgres/pg_database.h"
#include "store/sqlite/sqlite_database.h"

#include <filesystem>

namespace qb {

DatabaseLocation locationOf(const std::string& text, const std::string& fileName)
{
    if (isConnectionString(text))
        return postgresServer(text);
    std::error_code ec;
    if (std::filesystem::is_directory(text, ec))
        return sqliteFile((std::filesystem::path(text) / fileName).string());
    return sqliteFile(text);
}

std::unique_ptr<Database> openDatabase(const DatabaseLocation& where, DatabaseOptions options)
{
    if (where.engine == Engine::Postgres)
        return openPostgresDatabase(where.name, options);
    return openSqliteDatabase(where.name, options);
}

std::string shownLocation(const DatabaseLocation& where)
{
    return where.engine == Engine::Postgres ? shownConnectionString(where.name) : where.name;
}

bool carriesPassword(const std::string& text)
{
    return connectionPassword(text).has_value();
}

} // namespace qb
