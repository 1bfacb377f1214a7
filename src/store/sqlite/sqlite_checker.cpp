#include "store/sqlite/sqlite_checker.h"

#include "store/sqlite/sqlite_statement.h"

#include <chrono>

namespace qb::sqlite {

TableError damagedFileError()
{
    TableError err;
    err.set(DriverFailure);
    err.text = sqlite3_errstr(SQLITE_CORRUPT);
    err.driverCode = std::to_string(SQLITE_CORRUPT);
    err.fault = Fault::Damaged;
    return err;
}

namespace {

// Asked every few thousand steps of the check: a non-zero answer ends it.
int stopAsked(void* stop)
{
    return static_cast<std::atomic<bool>*>(stop)->load(std::memory_order_relaxed) ? 1 : 0;
}

} // namespace

FileChecker::FileChecker(std::string path, FileIdentity file, DamageReport report, std::chrono::milliseconds startAfter)
    : path_(std::move(path)), file_(file), report_(std::move(report)), startAfter_(startAfter),
      thread_([this] { run(); })
{
}

FileChecker::~FileChecker()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    // The engine checks a whole tree in one step, and drops an interrupt that comes before the
    // step begins: interrupted until it is over.
    while (!finished_) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (db_)
                sqlite3_interrupt(db_);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
}

std::optional<TableError> FileChecker::damage() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return damage_;
}

bool FileChecker::passed() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return passed_;
}

void FileChecker::settle(std::optional<TableError> damage)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        damage_ = damage;
        passed_ = !damage;
    }
    if (damage && report_)
        report_(*damage);
}

void FileChecker::run()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_.wait_for(lock, startAfter_, [this] { return stop_.load(); })) {
            finished_ = true;
            return;
        }
    }
    // Through the file layer that notes which file was opened; read only, so that nothing here
    // could ever write to the file.
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, loggingVfsName());
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        db_ = db;
    }
    if (rc == SQLITE_OK && mainFileIdentity(db) == file_)
        check(db);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        db_ = nullptr;
    }
    sqlite3_close_v2(db);
    finished_ = true;
}

void FileChecker::check(sqlite3* db)
{
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 2000);
    sqlite3_progress_handler(db, 4096, stopAsked, &stop_);
    Statement quick;
    int rc = quick.prepare(db, "PRAGMA quick_check(1)");
    if (rc == SQLITE_OK && !stop_)
        rc = quick.step();
    if (rc == SQLITE_ROW) {
        if (quick.columnText(0) == "ok")
            settle(std::nullopt);
        else
            settle(damagedFileError());
        return;
    }
    // A page the check could not even read is damage too; an interrupted check, a lock waited for
    // in vain or a failed read judge nothing.
    const int primary = sqlite3_extended_errcode(db) & 0xff;
    if (!stop_ && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB))
        settle(damagedFileError());
}

} // namespace qb::sqlite
