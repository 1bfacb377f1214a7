#include "store/sqlite/sqlite_table.h"

#include "store/database_files.h"
#include "store/driver_support.h"
#include "store/sqlite/sqlite_location.h"
#include "store/sqlite/sqlite_log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include <sys/stat.h>

namespace qb {

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, DatabaseOptions options)
{
    return std::make_unique<sqlite::SqliteDatabase>(path, options);
}

namespace sqlite {

using driver::dropAhead;
using driver::notAvailable;
using driver::refuse;
using driver::validKey;

// ---- the database ----

SqliteDatabase::SqliteDatabase(std::string path, DatabaseOptions options) : path_(std::move(path)), options_(options) {}

SqliteDatabase::~SqliteDatabase()
{
    tables_.clear(); // their statements go before the connection
    if (db_)
        disconnect();
}

bool SqliteDatabase::lockingUnreliable() const
{
    return onNetworkFileSystem(path_);
}

KeyedTable& SqliteDatabase::table(const TableDef& def)
{
    // A definition that went may leave its address to another: the name decides, as below.
    for (const auto& [d, t] : recent_)
        if (d == &def && t->def().name == def.name)
            return *t;
    auto& t = tables_[def.name];
    if (!t)
        t = std::make_unique<SqliteTable>(*this, def);
    // Tables live as long as the database, so a remembered one never dangles.
    std::move_backward(recent_.begin(), recent_.end() - 1, recent_.end());
    recent_.front() = {&def, t.get()};
    return *t;
}

int SqliteDatabase::fail(int rc, TableError& err)
{
    const int ext = db_ ? sqlite3_extended_errcode(db_) : rc;
    const int primary = ext & 0xff;
    const bool damage = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) {
        err.set(DuplicateKey);
        return err.code;
    }
    err.set(DriverFailure);
    err.text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    err.driverCode = std::to_string(ext);
    if (primary == SQLITE_BUSY)
        err.fault = Fault::Busy;
    if (damage) {
        err.fault = Fault::Damaged;
        noteDamage(err);
        // Taking the file into use, the open's own answers: not a database, or keys to rebuild.
        if (openTables == 0 && primary == SQLITE_NOTADB)
            err.set(InvalidFile);
        else if (openTables == 0 && ext == SQLITE_CORRUPT_INDEX)
            err.set(KeysMustBeRebuilt);
    }
    return err.code;
}

void SqliteDatabase::noteDamage(const TableError& err)
{
    if (!damage_)
        damage_ = err;
}

int SqliteDatabase::writable(TableError& err)
{
    if (damage_) {
        err = *damage_;
        return err.code;
    }
    // Inside a transaction the log was checked when it began.
    if (db_ && sqlite3_get_autocommit(db_))
        return checkLog(err);
    return 0;
}

int SqliteDatabase::checkLog(TableError& err)
{
    if (!db_ || logStillOnDisk(db_))
        return 0;
    err.set(DriverFailure);
    err.text = "database log deleted or replaced underneath";
    err.driverCode = std::to_string(SQLITE_READONLY_DBMOVED);
    err.fault = Fault::ChangedUnderneath;
    // What this connection still sees is a log no other station reads: start afresh from the file.
    TableError ignored;
    reconnect(ignored);
    return err.code;
}

int SqliteDatabase::reconnect(TableError& err)
{
    for (auto& entry : tables_)
        entry.second->finalizeAll();
    if (db_)
        disconnect();
    if (connect(false, err) != 0)
        return err.code;
    for (auto& entry : tables_)
        if (entry.second->isOpen() && entry.second->prepareAll(err) != 0) {
            for (auto& e : tables_)
                e.second->finalizeAll();
            disconnect();
            return err.code;
        }
    return 0;
}

int SqliteDatabase::exec(const std::string& sql, TableError& err)
{
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc, err);
    return 0;
}

int SqliteDatabase::useWriteAheadLog(TableError& err)
{
    // Two connections switching a new file's journal at once would each wait for the other, so
    // the engine answers busy at once instead of waiting; the switch is tried again meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.schemaWaitMs);
    sqlite3_busy_timeout(db_, options_.schemaWaitMs);
    int rc;
    while ((rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sqlite3_busy_timeout(db_, options_.busyTimeoutMs);
    return rc == SQLITE_OK ? 0 : fail(rc, err);
}

namespace {

// qb_fold(text): a key field as the driver stores it, for recomputing the folded copies in SQL.
void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string out =
        keyText(fromUtf8(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])))));
    sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

} // namespace

int SqliteDatabase::connect(bool create, TableError& err)
{
    if (db_)
        return 0;
    std::error_code ec;
    if (!create && !std::filesystem::exists(path_, ec)) {
        err.set(FileNotFound);
        return FileNotFound;
    }
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, loggingVfsName());
    if (rc != SQLITE_OK) {
        fail(rc, err);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return err.code;
    }
    sqlite3_extended_result_codes(db_, 1);
    // SQLite quietly falls back to read-only; a table opened for writing must say so now.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        err.set(DriverFailure);
        err.text = "attempt to write a readonly database";
        err.driverCode = std::to_string(SQLITE_READONLY);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return err.code;
    }
    claimed_ = sqlite3_db_filename(db_, "main");
    claimDatabaseFile(claimed_);
    checkpointOnlySoundLogs(db_);
    sqlite3_busy_timeout(db_, options_.busyTimeoutMs);
    sqlite3_create_function_v2(db_, "qb_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                               foldFunction, nullptr, nullptr, nullptr);
    // Connection settings only: the file is not written until a table proves sound or is created.
    if (exec("PRAGMA synchronous=FULL", err) != 0 || (options_.checkOnConnect && checkFile(err) != 0)) {
        disconnect();
        return err.code;
    }
    return 0;
}

void SqliteDatabase::disconnectIfIdle()
{
    if (db_ && openTables == 0)
        disconnect();
}

void SqliteDatabase::disconnect()
{
    // The last connection to close folds the log into the file: not into a damaged one, and not a
    // log that is no longer the file on disk (it would overwrite other stations' saves).
    if (damage_ || !logStillOnDisk(db_))
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    releaseDatabaseFile(claimed_);
    claimed_.clear();
    ++writeStamp;
}

namespace {

// The first column of a one-row query (a pragma), as an integer.
int queryInt(sqlite3* db, const char* sql, std::int64_t& out)
{
    Statement s;
    int rc = s.prepare(db, sql);
    if (rc != SQLITE_OK)
        return rc;
    rc = s.step();
    if (rc != SQLITE_ROW)
        return rc;
    out = s.columnInt(0);
    return SQLITE_OK;
}

std::int64_t fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

} // namespace

int SqliteDatabase::damaged(TableError& err)
{
    err.set(DriverFailure);
    err.text = sqlite3_errstr(SQLITE_CORRUPT);
    err.driverCode = std::to_string(SQLITE_CORRUPT);
    err.fault = Fault::Damaged;
    noteDamage(err);
    return err.code;
}

// Reading the first and the last entry of a table or key walks from its root to both its ends.
int SqliteDatabase::checkEnds(TableError& err)
{
    std::vector<std::array<std::string, 3>> trees; // type, name, table
    {
        Statement s;
        int rc = s.prepare(db_, "SELECT type, name, tbl_name FROM sqlite_master WHERE type IN ('table', 'index') "
                                "AND rootpage > 0");
        if (rc != SQLITE_OK)
            return fail(rc, err);
        while ((rc = s.step()) == SQLITE_ROW)
            trees.push_back({std::string(s.columnText(0)), std::string(s.columnText(1)), std::string(s.columnText(2))});
        if (rc != SQLITE_DONE)
            return fail(rc, err);
    }
    for (const auto& [type, name, table] : trees) {
        std::string order = "rowid", from = quotedName(table);
        if (type == "index") {
            Statement s;
            if (s.prepare(db_, "SELECT name FROM pragma_index_info(?) ORDER BY seqno LIMIT 1") != SQLITE_OK)
                continue;
            s.bindText(1, name);
            const int rc = s.step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return fail(rc, err);
            if (rc != SQLITE_ROW || s.columnText(0).empty())
                continue; // a key over an expression: its ends are not reached this way
            order = quotedName(s.columnText(0));
            from += " INDEXED BY " + quotedName(name);
        }
        for (const char* dir : {"", " DESC"}) {
            Statement s;
            const int prc =
                s.prepare(db_, "SELECT " + order + " FROM " + from + " ORDER BY " + order + dir + " LIMIT 1");
            if (prc != SQLITE_OK) {
                if ((prc & 0xff) == SQLITE_CORRUPT || (prc & 0xff) == SQLITE_NOTADB)
                    return fail(prc, err);
                break; // a table of another program this query does not fit (no row id)
            }
            const int rc = s.step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return fail(rc, err);
        }
    }
    return 0;
}

int SqliteDatabase::checkFile(TableError& err)
{
    std::int64_t pages = 0, pageSize = 0;
    int rc = queryInt(db_, "PRAGMA page_count", pages);
    if (rc == SQLITE_OK)
        rc = queryInt(db_, "PRAGMA page_size", pageSize);
    if (rc != SQLITE_OK)
        return fail(rc, err);
    if (pages == 0)
        return 0; // a new, empty file
    // Pages the file lacks must be in the log; with no log, the file was cut short.
    const std::int64_t logSize = fileSize(path_ + "-wal");
    if (logSize <= 0 && fileSize(path_) < pages * pageSize)
        return damaged(err);
    if (pages * pageSize > options_.fullCheckBytes)
        return checkEnds(err);
    Statement s;
    rc = s.prepare(db_, "PRAGMA quick_check(1)");
    if (rc == SQLITE_OK)
        rc = s.step();
    if (rc != SQLITE_ROW)
        return fail(rc, err);
    return s.columnText(0) == "ok" ? 0 : damaged(err);
}

// ---- a table ----

SqliteTable::SqliteTable(SqliteDatabase& db, const TableDef& def) : db_(db), def_(def), schema_(def_) {}

SqliteTable::~SqliteTable()
{
    finalizeAll();
}

int SqliteTable::tableSql(std::optional<std::string>& sql, TableError& err)
{
    Statement s;
    int rc = s.prepare(db_.handle(), "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (rc != SQLITE_OK)
        return db_.fail(rc, err);
    s.bindText(1, def_.name);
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
    {
        Statement s;
        int rc = s.prepare(h, "PRAGMA table_info(" + schema_.table + ")");
        if (rc != SQLITE_OK)
            return db_.fail(rc, err);
        std::vector<std::string> cols;
        bool identity = false; // the id must be the row id itself, or records have no identity
        while ((rc = s.step()) == SQLITE_ROW) {
            cols.push_back(quotedName(s.columnText(1)));
            if (cols.size() == 1)
                identity = s.columnText(2) == "INTEGER" && s.columnInt(5) == 1;
        }
        if (rc != SQLITE_DONE)
            return db_.fail(rc, err);
        if (cols != schema_.columns() || !identity) {
            err.set(InvalidFile);
            return InvalidFile;
        }
    }
    {
        Statement s;
        int rc = s.prepare(h, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?");
        if (rc != SQLITE_OK)
            return db_.fail(rc, err);
        s.bindText(1, def_.name);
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

int SqliteTable::keepsIds(bool& keeps, TableError& err)
{
    std::optional<std::string> sql;
    if (tableSql(sql, err) != 0)
        return err.code;
    std::string text = sql.value_or(std::string());
    for (auto& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    keeps = text.find("AUTOINCREMENT") != std::string::npos;
    return 0;
}

int SqliteTable::underWriteLock(const std::function<int()>& work, TableError& err)
{
    if (db_.writable(err) != 0)
        return err.code;
    sqlite3* h = db_.handle();
    sqlite3_busy_timeout(h, db_.options().schemaWaitMs);
    int rc = db_.exec("BEGIN IMMEDIATE", err);
    sqlite3_busy_timeout(h, db_.options().busyTimeoutMs);
    if (rc == 0)
        rc = work();
    if (rc == 0)
        rc = db_.exec("COMMIT", err);
    if (rc != 0) {
        TableError ignored;
        if (!sqlite3_get_autocommit(h))
            db_.exec("ROLLBACK", ignored);
    }
    ++db_.writeStamp;
    return rc;
}

// A copy under the write lock, every id kept; the check is made again under the lock, so that
// of two stations opening the table at once only the first upgrades it. A station of the earlier
// version that has the table open goes on working: the columns and keys are unchanged, and the
// engine itself now keeps the ids, whoever adds a record.
int SqliteTable::upgradeIds(TableError& err)
{
    bool keeps = false;
    if (keepsIds(keeps, err) != 0 || keeps)
        return err.code;
    return underWriteLock(
        [&]() -> int {
            if (keepsIds(keeps, err) != 0 || keeps)
                return err.code;
            const std::string copy = quotedName("qb_upgrade_" + def_.name);
            std::string cols;
            for (const auto& c : schema_.columns())
                cols += (cols.empty() ? "" : ", ") + c;
            if (db_.exec("DROP TABLE IF EXISTS " + copy, err) != 0 || db_.exec(schema_.createTable(copy), err) != 0 ||
                db_.exec("INSERT INTO " + copy + " (" + cols + ") SELECT " + cols + " FROM " + schema_.table, err) !=
                    0 ||
                db_.exec("DROP TABLE " + schema_.table, err) != 0 ||
                db_.exec("ALTER TABLE " + copy + " RENAME TO " + schema_.table, err) != 0)
                return err.code;
            for (const auto& ix : schema_.indexes())
                if (db_.exec(ix.sql, err) != 0)
                    return err.code;
            return 0;
        },
        err);
}

int SqliteTable::prepareAll(TableError& err)
{
    sqlite3* h = db_.handle();
    const std::string select = "SELECT " + schema_.selectList() + " FROM " + schema_.table;
    auto prep = [&](Statement& s, const std::string& sql) {
        const int rc = s.prepare(h, sql);
        return rc == SQLITE_OK ? 0 : db_.fail(rc, err);
    };
    keys_.clear();
    keys_.resize(def_.keys.size());
    for (size_t k = 0; k < def_.keys.size(); ++k) {
        const int key = static_cast<int>(k);
        auto& ks = keys_[k];
        const auto asc = " ORDER BY " + schema_.orderBy(key, true) + " LIMIT ?";
        const auto desc = " ORDER BY " + schema_.orderBy(key, false) + " LIMIT ?";
        std::string params = "(";
        for (size_t i = 0; i < def_.keys[k].fields.size(); ++i)
            params += i ? ", ?" : "?";
        params += ")";
        std::string rv = "(", equal;
        for (int f : schema_.keyFold[k]) {
            rv += (rv.size() > 1 ? ", " : "") + schema_.foldCols[static_cast<size_t>(f)];
            equal += schema_.foldCols[static_cast<size_t>(f)] + " = ? AND ";
        }
        rv += ")";
        if (prep(ks.first[0], select + asc) || prep(ks.first[1], select + desc) ||
            prep(ks.sameUp, select + " WHERE " + equal + "\"id\" > ?" + asc) ||
            prep(ks.sameDown, select + " WHERE " + equal + "\"id\" < ?" + desc) ||
            prep(ks.above, select + " WHERE " + rv + " > " + params + asc) ||
            prep(ks.below, select + " WHERE " + rv + " < " + params + desc) ||
            prep(ks.atOrAbove, select + " WHERE " + rv + " >= " + params + asc) ||
            prep(ks.atOrBelow, select + " WHERE " + rv + " <= " + params + desc) ||
            prep(ks.equalOther, "SELECT 1 FROM " + schema_.table + " WHERE " + equal + "\"id\" <> ? LIMIT 1"))
            return err.code;
    }
    auto cols = schema_.columns();
    std::string names, marks, sets;
    for (size_t i = 1; i < cols.size(); ++i) {
        names += (i > 1 ? ", " : "") + cols[i];
        marks += (i > 1 ? ", ?" : "?");
        sets += (i > 1 ? ", " : "") + cols[i] + " = ?";
    }
    if (prep(byId_, select + " WHERE \"id\" = ? LIMIT ?") ||
        prep(insert_, "INSERT INTO " + schema_.table + " (" + names + ") VALUES (" + marks + ")") ||
        prep(update_, "UPDATE " + schema_.table + " SET " + sets + " WHERE \"id\" = ?") ||
        prep(erase_, "DELETE FROM " + schema_.table + " WHERE \"id\" = ?") || prep(begin_, "BEGIN IMMEDIATE") ||
        prep(commit_, "COMMIT") || prep(rollback_, "ROLLBACK"))
        return err.code;
    return 0;
}

std::vector<std::string> SqliteTable::readQueries() const
{
    std::vector<std::string> out;
    auto add = [&](const Statement& s) {
        if (s.valid())
            out.emplace_back(sqlite3_sql(s.get()));
    };
    for (const auto& ks : keys_)
        for (const Statement* s : {&ks.first[0], &ks.first[1], &ks.sameUp, &ks.sameDown, &ks.above, &ks.below,
                                   &ks.atOrAbove, &ks.atOrBelow, &ks.equalOther})
            add(*s);
    add(byId_);
    return out;
}

void SqliteTable::finalizeAll()
{
    keys_.clear();
    updates_.clear();
    for (auto* s : {&byId_, &insert_, &update_, &erase_, &begin_, &commit_, &rollback_})
        s->finalize();
}

int SqliteTable::open(TableError& err)
{
    err.clear();
    if (open_) {
        err.set(AlreadyOpen);
        return AlreadyOpen;
    }
    if (db_.connect(false, err) != 0)
        return err.code;
    if (validate(err) != 0 || db_.useWriteAheadLog(err) != 0 || upgradeIds(err) != 0 || prepareAll(err) != 0) {
        finalizeAll();
        db_.disconnectIfIdle();
        return err.code;
    }
    open_ = true;
    ++db_.openTables;
    ++db_.writeStamp;
    return 0;
}

int SqliteTable::create(TableError& err)
{
    err.clear();
    if (open_) {
        err.set(AlreadyOpen);
        return AlreadyOpen;
    }
    if (db_.connect(true, err) != 0)
        return err.code;
    // Another station may be creating the same table at this moment: the file's journal is set and
    // the table made under the write lock, the table looked for again under it, and one that the
    // other station made meanwhile is simply taken.
    int rc = db_.useWriteAheadLog(err);
    if (rc == 0)
        rc = underWriteLock(
            [&]() -> int {
                bool exists = false;
                if (tableExists(exists, err) != 0 || exists)
                    return err.code;
                if (db_.exec(schema_.createTable(), err) != 0)
                    return err.code;
                for (const auto& ix : schema_.indexes())
                    if (db_.exec(ix.sql, err) != 0)
                        return err.code;
                return 0;
            },
            err);
    db_.disconnectIfIdle();
    return err.code;
}

int SqliteTable::rebuildKeys(TableError& err)
{
    err.clear();
    if (open_) {
        err.set(AlreadyOpen);
        return AlreadyOpen;
    }
    if (db_.connect(false, err) != 0)
        return err.code;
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
        {
            Statement s;
            int rc = s.prepare(h, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql "
                                  "IS NOT NULL");
            if (rc != SQLITE_OK)
                return db_.fail(rc, err);
            s.bindText(1, def_.name);
            while ((rc = s.step()) == SQLITE_ROW)
                drop.emplace_back(s.columnText(0));
            if (rc != SQLITE_DONE)
                return db_.fail(rc, err);
        }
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
        for (const auto& ix : schema_.indexes())
            if (db_.exec(ix.sql, err) != 0)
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

void SqliteTable::close()
{
    if (!open_)
        return;
    finalizeAll();
    open_ = false;
    --db_.openTables;
    ++db_.writeStamp;
    db_.disconnectIfIdle();
}

bool SqliteTable::checkOpen(TableError& err)
{
    err.clear();
    // A connection given up on (its log was changed underneath) is made again on the next use.
    if (open_ && !db_.handle() && db_.reconnect(err) != 0)
        return false;
    if (open_)
        return true;
    refuse(err, "table " + def_.name + " is not open");
    return false;
}

// ---- reading ----

std::vector<std::string> SqliteTable::keyValues(int key, const RecordBuffer& rec) const
{
    return driver::keyValues(def_, key, rec);
}

int SqliteTable::setStart(Cursor& c, int key, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (!validKey(def_, key))
        return refuse(err, "no such key");
    dropAhead(c);
    c.mode = Cursor::Mode::Start;
    c.key = key;
    c.keyValues.clear();
    c.id = 0;
    return 0;
}

int SqliteTable::setAtKey(Cursor& c, int key, const RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (!validKey(def_, key) || rec.fields.size() != def_.fields.size())
        return refuse(err, "no such key");
    dropAhead(c);
    c.mode = Cursor::Mode::AtKey;
    c.key = key;
    c.keyValues = keyValues(key, rec);
    c.id = 0;
    return 0;
}

int SqliteTable::setAtPosition(Cursor& c, int key, const Position& pos, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (!validKey(def_, key))
        return refuse(err, "no such key");
    // Every page step comes here: the position is taken apart into room kept for it.
    if (!decodePosition(pos, parts_) || parts_.values.size() != def_.keys[static_cast<size_t>(key)].fields.size())
        return notAvailable(err);
    dropAhead(c);
    c.mode = Cursor::Mode::AtPosition;
    c.key = key;
    c.keyValues.swap(parts_.values);
    c.id = parts_.id;
    return 0;
}

using driver::assignPadded;

void SqliteTable::decodeRow(Statement& s, int key, Cursor::Ahead& row) const
{
    row.id = s.columnInt(0);
    row.record.fields.resize(def_.fields.size());
    for (size_t i = 0; i < def_.fields.size(); ++i)
        assignPadded(row.record.fields[i], s.columnText(static_cast<int>(i) + 1), def_.fields[i].width);
    if (!schema_.memoCol.empty())
        assignPadded(row.record.memo, s.columnText(static_cast<int>(def_.fields.size()) + 1), def_.memoWidth);
    else
        row.record.memo.clear();
    const auto& kf = schema_.keyFold[static_cast<size_t>(key)];
    row.keyValues.resize(kf.size());
    const int first = schema_.firstFoldColumn();
    for (size_t i = 0; i < kf.size(); ++i)
        row.keyValues[i].assign(s.columnText(first + kf[i]));
}

int SqliteTable::collect(Statement& s, const std::vector<std::string>* values, const std::int64_t* id, int limit,
                         int key, std::vector<Cursor::Ahead>& pool, std::size_t& end, TableError& err)
{
    ResetOnExit r(s);
    int i = 1;
    if (values)
        for (const auto& v : *values)
            s.bindTextStatic(i++, v);
    if (id)
        s.bindInt(i++, *id);
    s.bindInt(i, limit);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        if (pool.size() <= end)
            pool.resize(end + 1);
        decodeRow(s, key, pool[end++]);
    }
    return rc == SQLITE_DONE ? 0 : db_.fail(rc, err);
}

void SqliteTable::take(Cursor::Ahead& row, Cursor& c, int key, RecordBuffer& rec)
{
    driver::take(row, c, key, rec);
}

int SqliteTable::read(Cursor& c, RecordBuffer& rec, bool forward, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (driver::takeAhead(c, rec, forward, db_.writeStamp))
        return 0;
    dropAhead(c);
    if (!validKey(def_, c.key) || c.mode == Cursor::Mode::None)
        return notAvailable(err);
    auto& ks = keys_[static_cast<size_t>(c.key)];
    const int limit = driver::readAheadLimit(c, ReadAheadRows);
    const auto& vals = c.keyValues;
    if (c.mode != Cursor::Mode::Start && vals.size() != def_.keys[static_cast<size_t>(c.key)].fields.size())
        return notAvailable(err);
    std::size_t n = 0;
    int rc = 0;
    switch (c.mode) {
    case Cursor::Mode::None: break;
    case Cursor::Mode::Start:
        rc = collect(ks.first[forward ? 0 : 1], nullptr, nullptr, limit, c.key, c.ahead, n, err);
        break;
    case Cursor::Mode::AtKey:
        rc = collect(forward ? ks.atOrAbove : ks.atOrBelow, &vals, nullptr, limit, c.key, c.ahead, n, err);
        break;
    case Cursor::Mode::AtPosition:
    case Cursor::Mode::OnRecord: {
        // A stored position includes its own record; standing on a record excludes it.
        const bool inclusive = c.mode == Cursor::Mode::AtPosition;
        if (def_.keys[static_cast<size_t>(c.key)].unique) {
            // No two records share these values, so the id adds nothing to the order.
            Statement& s = forward ? (inclusive ? ks.atOrAbove : ks.above) : (inclusive ? ks.atOrBelow : ks.below);
            rc = collect(s, &vals, nullptr, limit, c.key, c.ahead, n, err);
            break;
        }
        const std::int64_t bound = forward ? (inclusive ? c.id - 1 : c.id) : (inclusive ? c.id + 1 : c.id);
        rc = collect(forward ? ks.sameUp : ks.sameDown, &vals, &bound, limit, c.key, c.ahead, n, err);
        const int left = limit - static_cast<int>(n);
        if (rc == 0 && left > 0)
            rc = collect(forward ? ks.above : ks.below, &vals, nullptr, left, c.key, c.ahead, n, err);
        break;
    }
    }
    if (rc != 0)
        return rc;
    if (n == 0)
        return notAvailable(err);
    take(c.ahead[0], c, c.key, rec);
    driver::keepAhead(c, n, forward, db_.writeStamp);
    return 0;
}

int SqliteTable::next(Cursor& c, RecordBuffer& rec, TableError& err)
{
    return read(c, rec, true, err);
}

int SqliteTable::previous(Cursor& c, RecordBuffer& rec, TableError& err)
{
    return read(c, rec, false, err);
}

int SqliteTable::getByKey(Cursor& c, int key, RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (!validKey(def_, key) || rec.fields.size() != def_.fields.size())
        return refuse(err, "no such key");
    const auto wanted = keyValues(key, rec);
    std::size_t n = 0;
    if (collect(keys_[static_cast<size_t>(key)].atOrAbove, &wanted, nullptr, 1, key, scratch_, n, err) != 0)
        return err.code;
    if (n == 0 || scratch_[0].keyValues != wanted)
        return notAvailable(err);
    dropAhead(c);
    take(scratch_[0], c, key, rec);
    return 0;
}

Position SqliteTable::position(const Cursor& c, int key, const RecordBuffer& rec) const
{
    return driver::position(def_, c, key, rec);
}

void SqliteTable::positionInto(const Cursor& c, int key, const RecordBuffer& rec, Position& out) const
{
    driver::position(def_, c, key, rec, out);
}

int SqliteTable::regetPosition(Cursor& c, const Position& pos, RecordBuffer& rec, bool sameKey, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    c.current = 0; // until the record is read again
    const auto p = isBlankPosition(pos) ? std::nullopt : decodePosition(pos);
    if (!p || !validKey(def_, p->key))
        return notAvailable(err);
    const std::int64_t id = p->id;
    std::size_t n = 0;
    if (collect(byId_, nullptr, &id, 1, p->key, scratch_, n, err) != 0)
        return err.code;
    if (n == 0 || (sameKey && p->values != scratch_[0].keyValues))
        return notAvailable(err);
    dropAhead(c);
    take(scratch_[0], c, p->key, rec);
    return 0;
}

int SqliteTable::reget(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err)
{
    return regetPosition(c, pos, rec, false, err);
}

int SqliteTable::regetExact(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err)
{
    return regetPosition(c, pos, rec, true, err);
}

void SqliteTable::forget(Cursor& c)
{
    c.current = 0;
}

// ---- writing ----

int SqliteTable::checkRecord(const RecordBuffer& rec, TableError& err) const
{
    return driver::checkRecord(def_, rec, err);
}

void SqliteTable::bindRecord(Statement& s, const RecordBuffer& rec) const
{
    int i = 1;
    for (const auto& f : rec.fields)
        s.bindText(i++, toUtf8(trimmed(f)));
    if (!def_.memoName.empty())
        s.bindText(i++, toUtf8(trimmed(rec.memo)));
    for (int f : schema_.foldFields)
        s.bindText(i++, keyText(rec.fields[static_cast<size_t>(f)]));
}

void SqliteTable::wrote(Cursor& c)
{
    ++db_.writeStamp;
    dropAhead(c);
}

int SqliteTable::add(Cursor& c, const RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err) || checkRecord(rec, err) != 0 || db_.writable(err) != 0)
        return err.code;
    ResetOnExit r(insert_);
    bindRecord(insert_, rec);
    const int rc = insert_.step();
    wrote(c);
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    c.current = c.id = sqlite3_last_insert_rowid(db_.handle());
    if (!validKey(def_, c.key))
        c.key = 0;
    c.mode = Cursor::Mode::OnRecord;
    c.keyValues = keyValues(c.key, rec);
    return 0;
}

Statement* SqliteTable::updateFor(std::uint32_t changed, TableError& err)
{
    auto& s = updates_[changed];
    if (s.valid())
        return &s;
    std::string sets;
    auto set = [&](const std::string& col) { sets += (sets.empty() ? "" : ", ") + col + " = ?"; };
    for (size_t i = 0; i < def_.fields.size(); ++i)
        if (changed & (1u << i)) {
            set(schema_.fieldCols[i]);
            const auto f = std::find(schema_.foldFields.begin(), schema_.foldFields.end(), static_cast<int>(i));
            if (f != schema_.foldFields.end())
                set(schema_.foldCols[static_cast<size_t>(f - schema_.foldFields.begin())]);
        }
    if (changed & memoBit())
        set(schema_.memoCol);
    const int rc = s.prepare(db_.handle(), "UPDATE " + schema_.table + " SET " + sets + " WHERE \"id\" = ?");
    if (rc != SQLITE_OK) {
        db_.fail(rc, err);
        updates_.erase(changed);
        return nullptr;
    }
    return &s;
}

int SqliteTable::put(Cursor& c, const RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err) || checkRecord(rec, err) != 0 || db_.writable(err) != 0)
        return err.code;
    if (c.current == 0)
        return notAvailable(err);
    // Only the columns that change are written: every index carries the whole row, so each
    // column left alone spares index pages and their disk writes.
    const std::int64_t id = c.current;
    std::size_t found = 0;
    if (collect(byId_, nullptr, &id, 1, 0, scratch_, found, err) != 0)
        return err.code;
    if (found == 0)
        return notAvailable(err);
    const RecordBuffer& old = scratch_[0].record;
    std::uint32_t changed = 0;
    for (size_t i = 0; i < def_.fields.size(); ++i)
        if (trimmed(old.fields[i]) != trimmed(rec.fields[i]))
            changed |= 1u << i;
    if (!def_.memoName.empty() && trimmed(old.memo) != trimmed(rec.memo))
        changed |= memoBit();
    Statement* s = &update_; // unchanged: the whole record is written again
    int n = 1;
    if (changed) {
        s = updateFor(changed, err);
        if (!s)
            return err.code;
        for (size_t i = 0; i < def_.fields.size(); ++i)
            if (changed & (1u << i)) {
                s->bindText(n++, toUtf8(trimmed(rec.fields[i])));
                if (std::find(schema_.foldFields.begin(), schema_.foldFields.end(), static_cast<int>(i)) !=
                    schema_.foldFields.end())
                    s->bindText(n++, keyText(rec.fields[i]));
            }
        if (changed & memoBit())
            s->bindText(n++, toUtf8(trimmed(rec.memo)));
    } else {
        bindRecord(update_, rec);
        n = static_cast<int>(schema_.columns().size());
    }
    ResetOnExit r(*s);
    s->bindInt(n, id);
    const int rc = s->step();
    wrote(c);
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    if (sqlite3_changes(db_.handle()) == 0)
        return notAvailable(err);
    if (!validKey(def_, c.key))
        c.key = 0;
    c.mode = Cursor::Mode::OnRecord;
    c.id = c.current;
    c.keyValues = keyValues(c.key, rec);
    return 0;
}

int SqliteTable::erase(Cursor& c, TableError& err)
{
    if (!checkOpen(err) || db_.writable(err) != 0)
        return err.code;
    if (c.current == 0)
        return notAvailable(err);
    ResetOnExit r(erase_);
    erase_.bindInt(1, c.current);
    const int rc = erase_.step();
    wrote(c);
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    // A record another station removed first was not deleted by us.
    if (sqlite3_changes(db_.handle()) == 0)
        return notAvailable(err);
    c.current = 0; // reading on continues from where the record stood
    return 0;
}

bool SqliteTable::isDuplicate(const Cursor& c, int key, const RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err))
        return false;
    if (!validKey(def_, key) || rec.fields.size() != def_.fields.size()) {
        refuse(err, "no such key");
        return false;
    }
    auto& s = keys_[static_cast<size_t>(key)].equalOther;
    ResetOnExit r(s);
    const auto values = keyValues(key, rec);
    int i = 1;
    for (const auto& v : values)
        s.bindText(i++, v);
    s.bindInt(i, c.current);
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        db_.fail(rc, err);
    return false;
}

int SqliteTable::begin(int timeoutSeconds, TableError& err)
{
    if (!checkOpen(err) || db_.writable(err) != 0)
        return err.code;
    sqlite3* h = db_.handle();
    sqlite3_busy_timeout(h, std::max(0, timeoutSeconds) * 1000);
    int rc;
    {
        ResetOnExit r(begin_);
        rc = begin_.step();
    }
    sqlite3_busy_timeout(h, db_.options().busyTimeoutMs);
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    // The lock just taken guards the log only while it is still the file other stations use.
    return db_.checkLog(err);
}

int SqliteTable::commit(TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    ResetOnExit r(commit_);
    const int rc = commit_.step();
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    return 0;
}

int SqliteTable::rollback(TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (sqlite3_get_autocommit(db_.handle()))
        return 0; // nothing began (a refused begin): nothing to undo
    ResetOnExit r(rollback_);
    const int rc = rollback_.step();
    ++db_.writeStamp;
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    return 0;
}

void SqliteTable::option(Cursor& c, const std::string& text)
{
    driver::option(c, text);
}

} // namespace sqlite
} // namespace qb
