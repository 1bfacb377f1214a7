// Database files through the SQLite engine linked into the program (store/file_engine.h).
#include "store/file_engine.h"
#include "store/sqlite/sqlite_database.h"

namespace qb {

std::unique_ptr<Database> openFileDatabase(const std::string& path, DatabaseOptions options)
{
    return openSqliteDatabase(path, options);
}

} // namespace qb
