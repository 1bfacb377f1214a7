#pragma once
// Where a database file lives: SQLite's file locking is only reliable on a local disk.
#include <string>

namespace qb {

// Whether the folder that holds `path` (a file that may not exist yet) is on a network file
// system (NFS, SMB/CIFS, AFS, Coda, 9P). False when it cannot be told.
bool onNetworkFileSystem(const std::string& path);
// The same for a file-system type as statfs reports it.
bool isNetworkFileSystemType(unsigned long type);

} // namespace qb
