#include "store/sqlite/sqlite_statement.h"

namespace qb::sqlite {

int Statement::prepare(sqlite3* db, std::string_view sql)
{
    finalize();
    return sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

void Statement::finalize()
{
    if (stmt_)
        sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void Statement::bindText(int i, std::string_view value)
{
    // An empty view may carry a null pointer, which SQLite would bind as NULL.
    sqlite3_bind_text(stmt_, i, value.empty() ? "" : value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void Statement::bindTextStatic(int i, std::string_view value)
{
    sqlite3_bind_text(stmt_, i, value.empty() ? "" : value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}

void Statement::bindInt(int i, std::int64_t value)
{
    sqlite3_bind_int64(stmt_, i, value);
}

void Statement::reset()
{
    if (stmt_)
        sqlite3_reset(stmt_); // every use binds all parameters again
}

} // namespace qb::sqlite
