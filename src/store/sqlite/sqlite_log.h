#pragma once
// Whether the files a connection writes are still the files their names give on disk. A station
// whose locks were lost (see database_files.h) may see another station fold the log into the
// database and delete it; its own saves would then go into a deleted file that no one else ever
// reads. The database file itself may be replaced (mv), deleted, or given a second name (a hard
// link, whose other name gets a log of its own): writes to it would be lost, or its old log read
// as the new file's pages.
#include <sqlite3.h>

#include <optional>

#include <sys/types.h>

namespace qb::sqlite {

// The engine's own file system layer, which also remembers which file (device and inode) the
// database and each write-ahead log were when they were opened. Connections opened with this name
// can be checked.
const char* loggingVfsName();

// A file as the system knows it, whatever its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What the database's name gives on disk now, against the file the connection has open.
enum class MainFile {
    Same,     // the same file, of one name
    Moved,    // deleted, or another file in its place
    Linked,   // the same file, but it has other names too (hard links)
    Unchecked // not opened with the layer above
};
MainFile mainFileState(sqlite3* db);
// The file the connection has open as its database; none when not opened with the layer above.
std::optional<FileIdentity> mainFileIdentity(sqlite3* db);
// The log the connection has open, while it is still the file its name gives; none otherwise.
std::optional<FileIdentity> soundLogIdentity(sqlite3* db);
// Names `path` this file now? Opens nothing.
bool namesFile(const char* path, const FileIdentity& id);
// The number of names the file at `path` has; 0 when there is none.
unsigned long linkCount(const char* path);

// False when the connection's log is no longer the file its name gives on disk (deleted, or
// replaced by a new one). True while the connection has no log open or was not opened with the
// layer above. Opens nothing.
bool logStillOnDisk(sqlite3* db);

// The engine folds a long log into the database after a commit; this does the same, but never
// for a log that is no longer the file on disk, whose pages would overwrite other stations' saves.
void checkpointOnlySoundLogs(sqlite3* db);

} // namespace qb::sqlite
