#pragma once
// A backup of a live database: a copy as of one moment, written into a new SQLite file while the
// stations go on saving. Restored with copyDatabase (--copy-database FILE TO).
#include "data/tables.h"
#include "store/select/database_location.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace qb {

struct BackupReport {
    bool ok = false;
    std::string error;                             // why it stopped; empty when it went through
    std::array<std::int64_t, TableCount> counts{}; // records per table in the copy
};

// Writes the database at `from` as it was at one moment into `file`, which must not exist: a file
// page for page through SQLite's online copy, a server through the copy path in one snapshot. The
// copy is checked whole and its records counted before it takes the name `file`, so that a backup
// that failed or was stopped leaves no file of that name. `progress` is told what it does, a line
// at a time; nothing shown names a password.
BackupReport backupDatabase(const DatabaseLocation& from, const std::string& file,
                            const std::function<void(const std::string&)>& progress);

} // namespace qb
