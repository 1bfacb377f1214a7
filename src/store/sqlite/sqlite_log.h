#pragma once
// Whether a connection's write-ahead log is still the file on disk. A station whose locks were
// lost (see database_files.h) may see another station fold the log into the database and delete
// it; its own saves would then go into a deleted file that no one else ever reads.
#include <sqlite3.h>

namespace qb::sqlite {

// The engine's own file system layer, which also remembers which file (device and inode) each
// write-ahead log was when it was opened. Connections opened with this name can be checked.
const char* loggingVfsName();

// False when the connection's log is no longer the file its name gives on disk (deleted, or
// replaced by a new one). True while the connection has no log open or was not opened with the
// layer above. Opens nothing.
bool logStillOnDisk(sqlite3* db);

// The engine folds a long log into the database after a commit; this does the same, but never
// for a log that is no longer the file on disk, whose pages would overwrite other stations' saves.
void checkpointOnlySoundLogs(sqlite3* db);

} // namespace qb::sqlite
