#include "store/sqlite/sqlite_database.h"

#include "store/database_files.h"
#include "store/driver_support.h"
#include "store/position.h"
#include "store/sqlite/sqlite_location.h"
#include "store/sqlite/sqlite_log.h"
#include "store/sqlite/sqlite_statement.h"
#include "store/sqlite/sqlite_table.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qb {

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, DatabaseOptions options)
{
    return std::make_unique<sqlite::SqliteDatabase>(path, options);
}

namespace sqlite {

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
    // The engine names a file that could not grow (its shared memory, say) an I/O error; what the
    // user can act on is that the disk is full.
    if (const int cause = db_ ? sqlite3_system_errno(db_) : 0;
        primary == SQLITE_IOERR && (cause == ENOSPC || cause == EDQUOT))
        err.text = "the disk is full";
    // A lock waited for in vain, or a wait the user cancelled.
    if (primary == SQLITE_BUSY || primary == SQLITE_INTERRUPT)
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

const std::optional<TableError>& SqliteDatabase::damageFound()
{
    if (!damage_ && checker_)
        damage_ = checker_->damage();
    return damage_;
}

int SqliteDatabase::writable(TableError& err)
{
    if (const auto& damage = damageFound()) {
        err = *damage;
        return err.code;
    }
    // Inside a transaction the files were checked when it began.
    if (db_ && sqlite3_get_autocommit(db_))
        return checkFiles(err);
    return 0;
}

namespace {

int changedUnderneath(const char* text, TableError& err)
{
    err.set(DriverFailure);
    err.text = text;
    err.driverCode = std::to_string(SQLITE_READONLY_DBMOVED);
    err.fault = Fault::ChangedUnderneath;
    return err.code;
}

} // namespace

int SqliteDatabase::checkFiles(TableError& err)
{
    if (!db_)
        return 0;
    // What this connection still sees is a file or a log no other station reads: start afresh from
    // what the name gives now.
    const char* text = nullptr;
    switch (mainFileState(db_)) {
    case MainFile::Moved: text = "database file deleted or replaced underneath"; break;
    case MainFile::Linked: text = "database file given a second name (hard link) underneath"; break;
    case MainFile::Same:
    case MainFile::Unchecked: break;
    }
    if (!text && !logStillOnDisk(db_))
        text = "database log deleted or replaced underneath";
    if (!text)
        return 0;
    changedUnderneath(text, err);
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
    setBusyWait(options_.schemaWaitMs);
    int rc;
    while ((rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < until && !interrupted_)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    setBusyWait(options_.busyTimeoutMs);
    return rc == SQLITE_OK ? 0 : fail(rc, err);
}

int SqliteDatabase::underWriteLock(const std::function<int()>& work, TableError& err)
{
    if (writable(err) != 0)
        return err.code;
    setBusyWait(options_.schemaWaitMs);
    int rc = exec("BEGIN IMMEDIATE", err);
    setBusyWait(options_.busyTimeoutMs);
    if (rc == 0)
        rc = work();
    if (rc == 0)
        rc = exec("COMMIT", err);
    if (rc != 0) {
        TableError ignored;
        if (!sqlite3_get_autocommit(db_))
            exec("ROLLBACK", ignored);
    }
    ++writeStamp;
    return rc;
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
    sqlite3* opened = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &opened, flags, loggingVfsName());
    setHandle(opened);
    if (rc != SQLITE_OK) {
        fail(rc, err);
        setHandle(nullptr);
        return err.code;
    }
    sqlite3_extended_result_codes(db_, 1);
    // SQLite quietly falls back to read-only; a table opened for writing must say so now.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        err.set(DriverFailure);
        err.text = "attempt to write a readonly database";
        err.driverCode = std::to_string(SQLITE_READONLY);
        setHandle(nullptr);
        return err.code;
    }
    claimed_ = sqlite3_db_filename(db_, "main");
    claimDatabaseFile(claimed_);
    if (checkOneName(err) != 0) {
        disconnect();
        return err.code;
    }
    checkpointOnlySoundLogs(db_);
    // The engine's own waits for a lock, and long statements, end when the operation is
    // interrupted: a wait the user cancels ends within a few milliseconds.
    sqlite3_busy_handler(db_, &SqliteDatabase::onBusy, this);
    sqlite3_progress_handler(db_, 1000, &SqliteDatabase::onProgress, this);
    setBusyWait(options_.busyTimeoutMs);
    sqlite3_create_function_v2(db_, "qb_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                               foldFunction, nullptr, nullptr, nullptr);
    // Connection settings only: the file is not written until a table proves sound or is created.
    bool whole = false;
    if (exec("PRAGMA synchronous=FULL", err) != 0 || (options_.checkOnConnect && checkFile(err, whole) != 0)) {
        disconnect();
        return err.code;
    }
    if (options_.checkOnConnect && !whole)
        startBackgroundCheck();
    return 0;
}

void SqliteDatabase::setHandle(sqlite3* h)
{
    const std::lock_guard<std::mutex> lock(handleMutex_);
    if (db_ && db_ != h)
        sqlite3_close_v2(db_);
    db_ = h;
}

void SqliteDatabase::interrupt()
{
    interrupted_ = true;
    const std::lock_guard<std::mutex> lock(handleMutex_);
    if (db_)
        sqlite3_interrupt(db_);
}

void SqliteDatabase::resume()
{
    interrupted_ = false;
}

// Waits for another station's lock in short steps, so that an interrupt is seen at once.
int SqliteDatabase::onBusy(void* self, int count)
{
    auto* d = static_cast<SqliteDatabase*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        d->busySince_ = now;
    if (d->interrupted_)
        return 0;
    const auto left = std::chrono::milliseconds(d->busyWaitMs_) - (now - d->busySince_);
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    static constexpr int Steps[] = {1, 2, 5};
    const auto step = std::chrono::milliseconds(count < 3 ? Steps[count] : 10);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, left));
    return 1;
}

int SqliteDatabase::onProgress(void* self)
{
    return static_cast<SqliteDatabase*>(self)->interrupted_ ? 1 : 0;
}

void SqliteDatabase::startBackgroundCheck()
{
    const auto file = mainFileIdentity(db_);
    if (!options_.checkInBackground || !file || file == foundSound_ || damage_)
        return;
    // The station hears of damage as soon as it is found; this connection when it next writes. The
    // check starts once the window that opened the file has read its first pages.
    checker_ = std::make_unique<FileChecker>(claimed_, *file, damageListener_, std::chrono::milliseconds(200));
}

void SqliteDatabase::stopBackgroundCheck()
{
    if (!checker_)
        return;
    damageFound();
    checker_.reset(); // stops it, or waits for the thread that has just ended
}

int SqliteDatabase::checkOneName(TableError& err)
{
    // Under each name the engine keeps a log of its own: two stations on two names of one file
    // would each fold theirs in over the other's saves.
    if (mainFileState(db_) != MainFile::Linked)
        return 0;
    return driver::refuse(err, "the database file has " + std::to_string(linkCount(claimed_.c_str())) +
                                   " names (hard links): remove the others, or use a copy");
}

void SqliteDatabase::disconnectIfIdle()
{
    if (db_ && openTables == 0)
        disconnect();
}

void SqliteDatabase::disconnect()
{
    // The check's connection goes first: it reads the file this one may fold the log into, and
    // the last connection to close is the one that does. A check that ran to its end is not made
    // again for the same file.
    if (checker_ && checker_->passed())
        foundSound_ = checker_->file();
    stopBackgroundCheck();
    // A database replaced or deleted underneath leaves its log, and the log's index, under the
    // names that the file now there (or made there later) reads as its own: the old file's pages
    // would come back over it. The engine folds nothing into a moved file when it closes: the log
    // is folded in here, into the old file wherever it went (renamed, it keeps the last saves),
    // and both names are freed for the new file. Other stations still on the old file keep theirs
    // open, unnamed. The fold waits for no one: what a reader of the old file still holds stays.
    std::optional<FileIdentity> oldLog;
    if (mainFileState(db_) == MainFile::Moved) {
        if (!sqlite3_get_autocommit(db_)) // found moved inside a transaction: it goes with the connection
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        oldLog = soundLogIdentity(db_);
        if (oldLog && !damage_)
            sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    // Another connection counts afresh.
    dataVersion_.finalize();
    seenVersion_.reset();
    layout_ = -1;
    // The last connection to close folds the log into the file: not into a damaged one, and not a
    // log that is no longer the file on disk (it would overwrite other stations' saves).
    if (damage_ || !logStillOnDisk(db_))
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    setHandle(nullptr);
    if (oldLog && namesFile((claimed_ + "-wal").c_str(), *oldLog)) {
        ::unlink((claimed_ + "-wal").c_str());
        ::unlink((claimed_ + "-shm").c_str());
    }
    releaseDatabaseFile(claimed_);
    claimed_.clear();
    ++writeStamp;
}

int SqliteDatabase::pollChanges(StoreChanges& out, TableError& err)
{
    out = StoreChanges();
    err.clear();
    // A transaction's own view of the file is no one else's business.
    if (!db_ || !sqlite3_get_autocommit(db_))
        return 0;
    if (!dataVersion_.valid()) {
        const int rc = dataVersion_.prepare(db_, "PRAGMA data_version");
        if (rc != SQLITE_OK)
            return fail(rc, err);
    }
    std::int64_t version = 0;
    {
        ResetOnExit r(dataVersion_);
        const int rc = dataVersion_.step();
        if (rc != SQLITE_ROW)
            return fail(rc, err);
        version = dataVersion_.columnInt(0);
    }
    // The counter says that something changed, not what: every table may have. Its first value on a
    // connection says nothing of what came before it.
    out.everything = !seenVersion_ || version != *seenVersion_;
    seenVersion_ = version;
    return 0;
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
    err = damagedFileError();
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

int SqliteDatabase::checkFile(TableError& err, bool& whole)
{
    whole = true;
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
    if (pages * pageSize > options_.fullCheckBytes) {
        whole = false;
        return checkEnds(err);
    }
    Statement s;
    rc = s.prepare(db_, "PRAGMA quick_check(1)");
    if (rc == SQLITE_OK)
        rc = s.step();
    if (rc != SQLITE_ROW)
        return fail(rc, err);
    return s.columnText(0) == "ok" ? 0 : damaged(err);
}

} // namespace sqlite
} // namespace qb
