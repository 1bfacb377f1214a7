#pragma once
// The SQLite backend of the keyed-table driver: one database file, one connection to it, and the
// tables in it.
#include "store/keyed_table.h"
#include "store/sqlite/sqlite_checker.h"
#include "store/sqlite/sqlite_log.h"
#include "store/sqlite/sqlite_statement.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qb {

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, DatabaseOptions options = {});

namespace sqlite {

class SqliteTable;

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(std::string path, DatabaseOptions options);
    ~SqliteDatabase() override;
    const std::string& path() const override { return path_; }
    std::string shownName() const override { return path_; }
    bool lockingUnreliable() const override;
    KeyedTable& table(const TableDef& def) override;
    void interrupt() override;
    void resume() override;
    void setDamageListener(DamageListener listener) override { damageListener_ = std::move(listener); }
    int pollChanges(StoreChanges& out, TableError& err) override;
    int beginSnapshot(TableError& err) override;
    int endSnapshot(TableError& err) override;
    int copyOnline(const std::string& file, const std::function<bool(std::int64_t, std::int64_t)>& progress,
                   TableError& err) override;
    int checkWhole(TableError& err) override;

    // The connection, made on first need; a missing file is created only when `create` is set.
    int connect(bool create, TableError& err);
    // Closes the connection when no table is open.
    void disconnectIfIdle();
    sqlite3* handle() const { return db_; }
    const DatabaseOptions& options() const { return options_; }
    // Turns an SQLite result into the driver's error state; returns the driver code. A damaged
    // file is noted: nothing more is written to it through this connection or a later one.
    int fail(int rc, TableError& err);
    // 0 when a write may go to the file; otherwise the error that forbids it.
    int writable(TableError& err);
    // 0 while the database file and the log this connection writes to are still the files their
    // names give on disk, the database of one name; otherwise the error (ChangedUnderneath), after
    // the connection was made afresh to what the name gives now (a log no longer on disk is not
    // folded in).
    int checkFiles(TableError& err);
    // A new connection for the open tables; the old one's log is left as it is.
    int reconnect(TableError& err);
    int exec(const std::string& sql, TableError& err);
    // The file's journal becomes the write-ahead log (a no-op when it is one already).
    int useWriteAheadLog(TableError& err);
    // How long the next statements wait for another station's lock; an interrupt ends the wait.
    void setBusyWait(int ms) { busyWaitMs_ = ms; }
    // Runs `work` in a write transaction that waits for other stations as long as changing a
    // table may take them; rolled back when any step fails.
    int underWriteLock(const std::function<int()>& work, TableError& err);

    // ---- the layout (sqlite_layout.cpp) ----
    // The layout the file records, once per connection: 0 for a layout this program knows, else
    // the refusal. Writes nothing.
    int checkLayout(TableError& err);
    // Brings the file to the program's layout (store/layout.h), when it is not there yet.
    int upgradeLayout(TableError& err);
    // What the layout's upgrade does now, for DatabaseOptions::layoutProgress.
    void tell(const std::string& what) const
    {
        if (options_.layoutProgress)
            options_.layoutProgress(what);
    }
    // The tables asked for so far: the layout's steps work on these.
    template <typename F> void forEachTable(F f)
    {
        for (auto& entry : tables_)
            f(*entry.second);
    }

    int openTables = 0;
    std::uint64_t writeStamp = 1; // bumped by every write and roll-back on this connection

private:
    void disconnect();
    // The handle changes only under handleMutex_, so that an interrupt never meets one closing.
    void setHandle(sqlite3* h);
    static int onBusy(void* self, int count);
    static int onProgress(void* self);
    void noteDamage(const TableError& err);
    int damaged(TableError& err); // the file found damaged by a check of the driver's own
    // Run on every new connection: cheap enough for a large file (see DatabaseOptions). `whole`:
    // every page was checked.
    int checkFile(TableError& err, bool& whole);
    // The whole file checked in the background, unless it was found sound already.
    void startBackgroundCheck();
    // The background check stopped, its verdict kept.
    void stopBackgroundCheck();
    // The first damage met by this connection or the background check.
    const std::optional<TableError>& damageFound();
    int checkEnds(TableError& err);
    // The database of the new connection has one name; else the open is refused.
    int checkOneName(TableError& err);

    std::string path_;
    DatabaseOptions options_;
    sqlite3* db_ = nullptr;
    std::mutex handleMutex_;
    std::atomic<bool> interrupted_{false};
    int busyWaitMs_ = 0;
    std::chrono::steady_clock::time_point busySince_;
    int layout_ = -1;                  // as the connection found it recorded; -1 before it looked
    std::string claimed_;              // the file as the engine opened it, kept from other openers
    std::optional<TableError> damage_; // the first damage met, for every later write
    std::unique_ptr<FileChecker> checker_;
    std::optional<FileIdentity> foundSound_; // the file the last check that ran to its end passed
    DamageListener damageListener_;
    std::map<std::string, std::unique_ptr<SqliteTable>> tables_;
    // The last definitions asked for: every read names its table, mostly by the same definitions.
    std::array<std::pair<const TableDef*, SqliteTable*>, 8> recent_{};
    // The engine's own change counter: it moves with every commit of another connection.
    Statement dataVersion_;
    std::optional<std::int64_t> seenVersion_; // at the last look, on this connection
};

} // namespace sqlite
} // namespace qb
