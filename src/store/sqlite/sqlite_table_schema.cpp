// The SQLite engine's work on the stored table: checking it against the layout, making it,
// upgrading a table of layout 1, repairing its keys; each under the write lock where it
// changes the file, so that two stations doing the same at once meet no half-made table.
#include "store/sqlite/sqlite_table.h"

#include <cctype>

namespace qb::sqlite {

namespace {

// Whether a table made by this SQL keeps its ids from reuse; tables of layout 1 do not.
bool keepsIds(std::string sql)
{
    for (auto& ch : sql)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return sql.find("AUTOINCREMENT") != std::string::npos;
}

} // namespace

int SqliteTable::tableSql(std::optional<std::string>& sql, TableError& err)
{
    Statement s;
    int rc = s.prepare(db_.handle(), "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (rc != SQLITE_OK)
        return db_.fail(rc, err);
    s.bindText(1, def().name);
    rc = s.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return db_.fail(rc, err);
    sql.reset();
    if (rc == SQLITE_ROW)
        sql = std::string(s.columnText(0));
    return 0;
}

int SqliteTable::tableExists(bool& exists, TableError& err)
{
    std::optional<std::string> sql;
    if (tableSql(sql, err) != 0)
        return err.code;
    exists = sql.has_value();
    return 0;
}

int SqliteTable::columnsMatch(bool& match, TableError& err)
{
    Statement s;
    int rc = s.prepare(db_.handle(), "PRAGMA table_info(" + schema_.table + ")");
    if (rc != SQLITE_OK)
        return db_.fail(rc, err);
    std::vector<std::string> cols;
    bool identity = false;
    while ((rc = s.step()) == SQLITE_ROW) {
        cols.push_back(quotedName(s.columnText(1)));
        if (cols.size() == 1)
            identity = s.columnText(2) == "INTEGER" && s.columnInt(5) == 1;
    }
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    match = identity && cols == schema_.columns();
    return 0;
}

int SqliteTable::validate(TableError& err)
{
    sqlite3* h = db_.handle();
    bool exists = false;
    if (tableExists(exists, err) != 0)
        return err.code;
    if (!exists) {
        err.set(FileNotFound);
        return FileNotFound;
    }
    bool match = false;
    if (columnsMatch(match, err) != 0)
        return err.code;
    if (!match) {
        err.set(InvalidFile);
        return InvalidFile;
    }
    {
        Statement s;
        int rc = s.prepare(h, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?");
        if (rc != SQLITE_OK)
            return db_.fail(rc, err);
        s.bindText(1, def().name);
        std::map<std::string, std::string> stored;
        while ((rc = s.step()) == SQLITE_ROW)
            stored[std::string(s.columnText(0))] = std::string(s.columnText(1));
        if (rc != SQLITE_DONE)
            return db_.fail(rc, err);
        for (const auto& ix : schema_.indexes()) {
            const auto it = stored.find(ix.name);
            if (it == stored.end() || it->second != ix.sql) {
                err.set(KeysMustBeRebuilt);
                return KeysMustBeRebuilt;
            }
        }
    }
    return 0;
}

// A copy under the write lock the layout's upgrade holds, every id kept, with the indexes the
// table had (a key that must be rebuilt is still found so by the open). A station of layout 1
// that has the table open goes on working: the columns and keys are unchanged, and the engine
// itself now keeps the ids, whoever adds a record.
int SqliteTable::keepIds(TableError& err)
{
    std::optional<std::string> sql;
    if (tableSql(sql, err) != 0)
        return err.code;
    if (!sql || keepsIds(*sql))
        return 0; // missing, or past layout 1 already
    bool match = false;
    if (columnsMatch(match, err) != 0)
        return err.code;
    if (!match)
        return 0; // not as the layout makes it: its own open says so
    db_.tell("ids of " + def().name);
    std::vector<std::string> indexes;
    if (storedIndexes("sql", indexes, err) != 0)
        return err.code;
    const std::string copy = quotedName("qb_upgrade_" + def().name);
    std::string cols;
    for (const auto& c : schema_.columns())
        cols += (cols.empty() ? "" : ", ") + c;
    if (db_.exec("DROP TABLE IF EXISTS " + copy, err) != 0 || db_.exec(schema_.createTable(copy), err) != 0 ||
        db_.exec("INSERT INTO " + copy + " (" + cols + ") SELECT " + cols + " FROM " + schema_.table, err) != 0 ||
        db_.exec("DROP TABLE " + schema_.table, err) != 0 ||
        db_.exec("ALTER TABLE " + copy + " RENAME TO " + schema_.table, err) != 0)
        return err.code;
    for (const auto& ix : indexes)
        if (db_.exec(ix, err) != 0)
            return err.code;
    return 0;
}

int SqliteTable::storedIndexes(const char* column, std::vector<std::string>& out, TableError& err)
{
    out.clear();
    Statement s;
    int rc = s.prepare(db_.handle(), std::string("SELECT ") + column +
                                         " FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT "
                                         "NULL ORDER BY name");
    if (rc != SQLITE_OK)
        return db_.fail(rc, err);
    s.bindText(1, def().name);
    while ((rc = s.step()) == SQLITE_ROW)
        out.emplace_back(s.columnText(0));
    return rc == SQLITE_DONE ? 0 : db_.fail(rc, err);
}

int SqliteTable::keepIdsOfLateTable(TableError& err)
{
    std::optional<std::string> sql;
    if (tableSql(sql, err) != 0)
        return err.code;
    if (!sql || keepsIds(*sql))
        return 0;
    return db_.underWriteLock([&]() -> int { return keepIds(err); }, err);
}

int SqliteTable::makeIndexes(TableError& err)
{
    for (const auto& ix : schema_.indexes())
        if (db_.exec(ix.sql, err) != 0)
            return err.code;
    return 0;
}

int SqliteTable::openTable(TableError& err)
{
    if (db_.connect(false, err) != 0)
        return err.code;
    // The file is written to only once the table proves to be one of ours.
    if (db_.checkLayout(err) != 0 || validate(err) != 0 || db_.useWriteAheadLog(err) != 0 ||
        db_.upgradeLayout(err) != 0 || keepIdsOfLateTable(err) != 0 || prepareAll(err) != 0) {
        finalizeAll();
        db_.disconnectIfIdle();
        return err.code;
    }
    ++db_.openTables;
    ++db_.writeStamp;
    return 0;
}

int SqliteTable::createTable(TableError& err)
{
    if (db_.connect(true, err) != 0)
        return err.code;
    // Another station may be creating the same table at this moment: the file's journal is set and
    // the table made under the write lock, the table looked for again under it, and one that the
    // other station made meanwhile is simply taken.
    int rc = db_.checkLayout(err);
    if (rc == 0)
        rc = db_.useWriteAheadLog(err);
    if (rc == 0)
        rc = db_.upgradeLayout(err);
    if (rc == 0)
        rc = db_.underWriteLock(
            [&]() -> int {
                bool exists = false;
                if (tableExists(exists, err) != 0 || exists)
                    return err.code;
                if (db_.exec(schema_.createTable(), err) != 0)
                    return err.code;
                return makeIndexes(err);
            },
            err);
    db_.disconnectIfIdle();
    return err.code;
}

int SqliteTable::rebuildTable(TableError& err)
{
    if (db_.connect(false, err) != 0)
        return err.code;
    if (db_.checkLayout(err) != 0) {
        db_.disconnectIfIdle();
        return err.code;
    }
    sqlite3* h = db_.handle();
    auto run = [&]() -> int {
        if (db_.writable(err) != 0 || db_.exec("BEGIN IMMEDIATE", err) != 0)
            return err.code;
        // Only the layout's columns are trusted; a table that lacks them cannot be repaired here.
        TableError check;
        const int v = validate(check);
        if (v != 0 && v != KeysMustBeRebuilt) {
            err = check;
            return err.code;
        }
        std::vector<std::string> drop;
        if (storedIndexes("name", drop, err) != 0)
            return err.code;
        for (const auto& name : drop)
            if (db_.exec("DROP INDEX " + quotedName(name), err) != 0)
                return err.code;
        // Recompute the folded copies from the fields, with the same folding as every write.
        std::string sets;
        for (size_t i = 0; i < schema_.foldCols.size(); ++i)
            sets += (i ? ", " : "") + schema_.foldCols[i] + " = qb_fold(" +
                    schema_.fieldCols[static_cast<size_t>(schema_.foldFields[i])] + ")";
        if (db_.exec("UPDATE " + schema_.table + " SET " + sets, err) != 0)
            return err.code;
        if (makeIndexes(err) != 0)
            return err.code;
        return db_.exec("COMMIT", err);
    };
    if (run() != 0) {
        TableError ignored;
        if (!sqlite3_get_autocommit(h))
            db_.exec("ROLLBACK", ignored);
    }
    ++db_.writeStamp;
    db_.disconnectIfIdle();
    return err.code;
}

void SqliteTable::closeTable()
{
    finalizeAll();
    --db_.openTables;
    ++db_.writeStamp;
    db_.disconnectIfIdle();
}

} // namespace qb::sqlite
