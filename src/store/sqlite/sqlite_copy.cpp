// Reading a file as of one moment while stations go on saving: a read transaction held open (the
// write-ahead log lets writers past it), for the copy path and for SQLite's own online copy of
// every page; and the check of every page.
#include "store/sqlite/sqlite_database.h"
#include "store/sqlite/sqlite_statement.h"

#include <memory>

namespace qb::sqlite {

namespace {

// Pages one step of the online copy takes: 1 MB of 4 KB pages. No station's save waits for a step
// (the log lets it past the copy's read); the step only bounds how late the progress is told.
constexpr int PagesPerStep = 256;

struct BackupFree {
    void operator()(sqlite3_backup* b) const { sqlite3_backup_finish(b); }
};
struct CloseFree {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

} // namespace

int SqliteDatabase::beginSnapshot(TableError& err)
{
    err.clear();
    if (!db_ && connect(false, err) != 0)
        return err.code;
    // A read transaction begins with its first read, not with BEGIN: it is made to begin now.
    if (exec("BEGIN", err) != 0)
        return err.code;
    if (exec("SELECT count(*) FROM sqlite_master", err) != 0) {
        TableError ignored;
        exec("ROLLBACK", ignored);
        return err.code;
    }
    return 0;
}

int SqliteDatabase::endSnapshot(TableError& err)
{
    if (!db_ || sqlite3_get_autocommit(db_))
        return 0;
    return exec("COMMIT", err);
}

int SqliteDatabase::copyOnline(const std::string& file, const std::function<bool(std::int64_t, std::int64_t)>& progress,
                               TableError& err)
{
    err.clear();
    // The source as a station finds it: checked on connecting, its journal the write-ahead log, so
    // that the read held through the copy keeps no station's save waiting.
    if (connect(false, err) != 0 || useWriteAheadLog(err) != 0 || beginSnapshot(err) != 0) {
        disconnectIfIdle();
        return err.code;
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const std::unique_ptr<sqlite3, CloseFree> target(raw);
    int rc = opened;
    std::int64_t total = 0;
    {
        Statement pages;
        if (rc == SQLITE_OK && (rc = pages.prepare(db_, "PRAGMA page_count")) == SQLITE_OK &&
            (rc = pages.step()) == SQLITE_ROW) {
            total = pages.columnInt(0);
            rc = SQLITE_OK;
        }
    }
    bool stopped = false;
    if (rc == SQLITE_OK) {
        stopped = progress && !progress(0, total);
        const std::unique_ptr<sqlite3_backup, BackupFree> backup(
            stopped ? nullptr : sqlite3_backup_init(target.get(), "main", db_, "main"));
        if (!backup && !stopped)
            rc = sqlite3_errcode(target.get());
        while (backup && rc == SQLITE_OK) {
            rc = sqlite3_backup_step(backup.get(), PagesPerStep);
            const std::int64_t left = sqlite3_backup_remaining(backup.get());
            const std::int64_t all = sqlite3_backup_pagecount(backup.get());
            if (rc == SQLITE_DONE) {
                if (progress)
                    progress(all, all);
                break;
            }
            if (rc == SQLITE_OK && progress && !progress(all - left, all))
                stopped = true;
            if (stopped)
                break;
        }
        if (backup && rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        err.set(DriverFailure);
        err.text = target ? sqlite3_errmsg(target.get()) : sqlite3_errstr(rc);
        if (err.text.empty() || err.text == "not an error")
            err.text = sqlite3_errstr(rc);
        err.driverCode = std::to_string(rc);
    } else if (stopped) {
        err.set(DriverFailure);
        err.text = "the copy was stopped";
        err.driverCode = std::string(1, '0');
    }
    TableError ignored;
    endSnapshot(ignored);
    disconnectIfIdle();
    return err.code;
}

int SqliteDatabase::checkWhole(TableError& err)
{
    err.clear();
    const bool idle = !db_;
    if (connect(false, err) != 0)
        return err.code;
    Statement s;
    int rc = s.prepare(db_, "PRAGMA integrity_check(1)");
    if (rc == SQLITE_OK)
        rc = s.step();
    if (rc != SQLITE_ROW)
        fail(rc, err);
    else if (s.columnText(0) != "ok")
        damaged(err);
    s.finalize();
    if (idle)
        disconnectIfIdle();
    return err.code;
}

} // namespace qb::sqlite
