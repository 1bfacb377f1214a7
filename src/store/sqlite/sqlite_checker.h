#pragma once
// The whole database file checked in the background. Opening a large file checks only both ends of
// every table and key (see DatabaseOptions), so that it stays quick; a damaged page in the middle
// would be found only by the read that meets it, while saves went on into the damaged file. The
// engine's quick check of every page runs here instead, on a read connection and a thread of its
// own, never on the thread of the station's own connection.
#include "store/keyed_table.h"
#include "store/sqlite/sqlite_log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qb::sqlite {

// The error of a damaged file, as every read and write of it then reports it.
TableError damagedFileError();

class FileChecker {
public:
    // Told of damage found, once, on the checker's own thread.
    using DamageReport = std::function<void(const TableError&)>;

    // Checks the file at `path`, the file the station has open as `file`, from `startAfter` on: a
    // file found under that name that is not that file is not judged.
    FileChecker(std::string path, FileIdentity file, DamageReport report,
                std::chrono::milliseconds startAfter = std::chrono::milliseconds(0));
    // Stops the check at once (within milliseconds), and waits for its thread.
    ~FileChecker();
    FileChecker(const FileChecker&) = delete;
    FileChecker& operator=(const FileChecker&) = delete;

    // From any thread: the damage found, if any; and whether the check ran to its end and found
    // the file sound.
    std::optional<TableError> damage() const;
    bool passed() const;
    const FileIdentity& file() const { return file_; }

private:
    void run();
    void check(sqlite3* db);
    // The verdict of a finished check; `damage` none when the file is sound.
    void settle(std::optional<TableError> damage);

    const std::string path_;
    const FileIdentity file_;
    const DamageReport report_;
    const std::chrono::milliseconds startAfter_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_; // ends the wait before the start
    sqlite3* db_ = nullptr;           // the check's connection while it is open, for interrupting it
    std::optional<TableError> damage_;
    bool passed_ = false;
    std::thread thread_; // last: it starts once everything above is made
};

} // namespace qb::sqlite
