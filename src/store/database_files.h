#pragma once
// The files of the databases in use, so that nothing but the database engine opens them. On Linux,
// closing any handle of a file drops every lock the process holds on it; the engine's locks are
// such locks, so one open-and-close elsewhere in the program (a viewer, a picture, a file dialog
// sniffing types) would let another station fold the log into the file and delete it while this
// one still writes to it.
#include <string>

namespace qb {

// While claimed, the file at `path` (a full path, as the engine opened it) and its -wal, -shm and
// -journal files count as database files. A path may be claimed several times.
void claimDatabaseFile(const std::string& path);
void releaseDatabaseFile(const std::string& path);

// Whether `path` names one of them (links followed), compared by device and inode; opens nothing.
bool isDatabaseFile(const std::string& path);

} // namespace qb
