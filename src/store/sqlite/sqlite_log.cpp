#include "store/sqlite/sqlite_log.h"

#include <cstddef>
#include <mutex>

#include <sys/stat.h>

namespace qb::sqlite {

namespace {

// Kept after the engine's own file object, in the room this layer adds to it.
struct OpenedAs {
    bool known;
    FileIdentity id;
};

sqlite3_vfs* base = nullptr; // the system's layer, which does all the work
sqlite3_vfs layer{};

std::size_t identityOffset()
{
    const std::size_t a = alignof(OpenedAs);
    return (static_cast<std::size_t>(base->szOsFile) + a - 1) / a * a;
}

OpenedAs& identityOf(sqlite3_file* file)
{
    return *reinterpret_cast<OpenedAs*>(reinterpret_cast<char*>(file) + identityOffset());
}

// The file object is the system layer's own, followed by the identity: the engine calls its
// methods directly, and only opening needs this layer.
int layerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    const int rc = base->xOpen(base, name, file, flags, outFlags);
    OpenedAs& opened = identityOf(file);
    opened = {};
    // The log is opened while the station holds its lock on the database, so no other station
    // can delete or replace it between the open and this look at its name. The database file is
    // not locked yet: a file put in its place at this moment is caught by the engine's own look
    // at the open file (see mainFileState).
    struct stat st {};
    if (rc == SQLITE_OK && (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_DB)) && name && ::stat(name, &st) == 0)
        opened = {true, {st.st_dev, st.st_ino}};
    return rc;
}

int layerRemove(sqlite3_vfs*, const char* name, int syncDir)
{
    return base->xDelete(base, name, syncDir);
}
int layerAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return base->xAccess(base, name, flags, out);
}
int layerFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return base->xFullPathname(base, name, n, out);
}
void* layerDlOpen(sqlite3_vfs*, const char* name)
{
    return base->xDlOpen(base, name);
}
void layerDlError(sqlite3_vfs*, int n, char* out)
{
    base->xDlError(base, n, out);
}
void (*layerDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return base->xDlSym(base, handle, symbol);
}
void layerDlClose(sqlite3_vfs*, void* handle)
{
    base->xDlClose(base, handle);
}
int layerRandomness(sqlite3_vfs*, int n, char* out)
{
    return base->xRandomness(base, n, out);
}
int layerSleep(sqlite3_vfs*, int us)
{
    return base->xSleep(base, us);
}
int layerCurrentTime(sqlite3_vfs*, double* out)
{
    return base->xCurrentTime(base, out);
}
int layerLastError(sqlite3_vfs*, int n, char* out)
{
    return base->xGetLastError ? base->xGetLastError(base, n, out) : 0;
}
int layerCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    if (base->iVersion >= 2 && base->xCurrentTimeInt64)
        return base->xCurrentTimeInt64(base, out);
    double days = 0;
    const int rc = base->xCurrentTime(base, &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

} // namespace

const char* loggingVfsName()
{
    static std::once_flag once;
    std::call_once(once, [] {
        base = sqlite3_vfs_find(nullptr);
        layer.iVersion = 2;
        layer.szOsFile = static_cast<int>(identityOffset() + sizeof(OpenedAs));
        layer.mxPathname = base->mxPathname;
        layer.zName = "quillbox";
        layer.xOpen = layerOpen;
        layer.xDelete = layerRemove;
        layer.xAccess = layerAccess;
        layer.xFullPathname = layerFullPathname;
        layer.xDlOpen = layerDlOpen;
        layer.xDlError = layerDlError;
        layer.xDlSym = layerDlSym;
        layer.xDlClose = layerDlClose;
        layer.xRandomness = layerRandomness;
        layer.xSleep = layerSleep;
        layer.xCurrentTime = layerCurrentTime;
        layer.xGetLastError = layerLastError;
        layer.xCurrentTimeInt64 = layerCurrentTimeInt64;
        sqlite3_vfs_register(&layer, 0);
    });
    return layer.zName;
}

namespace {

bool ours(sqlite3* db)
{
    sqlite3_vfs* vfs = nullptr;
    return db && sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) == SQLITE_OK && vfs == &layer;
}

// The identity this layer noted for one of the connection's open files (SQLITE_FCNTL_FILE_POINTER,
// SQLITE_FCNTL_JOURNAL_POINTER); none when it has none open or noted none.
std::optional<FileIdentity> notedIdentity(sqlite3* db, int which)
{
    sqlite3_file* file = nullptr;
    if (!ours(db) || sqlite3_file_control(db, "main", which, &file) != SQLITE_OK || !file || !file->pMethods)
        return std::nullopt;
    const OpenedAs& opened = identityOf(file);
    if (!opened.known)
        return std::nullopt;
    return opened.id;
}

} // namespace

bool namesFile(const char* path, const FileIdentity& id)
{
    struct stat st {};
    return path && ::stat(path, &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode;
}

unsigned long linkCount(const char* path)
{
    struct stat st {};
    return path && ::stat(path, &st) == 0 ? static_cast<unsigned long>(st.st_nlink) : 0;
}

std::optional<FileIdentity> mainFileIdentity(sqlite3* db)
{
    return notedIdentity(db, SQLITE_FCNTL_FILE_POINTER);
}

MainFile mainFileState(sqlite3* db)
{
    const auto id = mainFileIdentity(db);
    if (!id)
        return MainFile::Unchecked;
    const char* name = sqlite3_db_filename(db, "main");
    // The engine compares the file it has open (not a name) with what the name gives now.
    int moved = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        moved = 0;
    if (moved || !namesFile(name, *id))
        return MainFile::Moved;
    return linkCount(name) > 1 ? MainFile::Linked : MainFile::Same;
}

std::optional<FileIdentity> soundLogIdentity(sqlite3* db)
{
    const auto id = notedIdentity(db, SQLITE_FCNTL_JOURNAL_POINTER); // none for a rollback journal
    if (!id || !namesFile(sqlite3_filename_wal(sqlite3_db_filename(db, "main")), *id))
        return std::nullopt;
    return id;
}

bool logStillOnDisk(sqlite3* db)
{
    // A rollback journal is not checked: this driver always writes through the log.
    const auto id = notedIdentity(db, SQLITE_FCNTL_JOURNAL_POINTER);
    return !id || namesFile(sqlite3_filename_wal(sqlite3_db_filename(db, "main")), *id);
}

namespace {

constexpr int CheckpointPages = 1000; // the engine's own default

int checkpointWhenSound(void*, sqlite3* db, const char* name, int pages)
{
    if (pages >= CheckpointPages && logStillOnDisk(db))
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

} // namespace

void checkpointOnlySoundLogs(sqlite3* db)
{
    sqlite3_wal_hook(db, checkpointWhenSound, nullptr);
}

} // namespace qb::sqlite
