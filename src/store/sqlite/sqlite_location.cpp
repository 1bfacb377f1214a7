/*
 * Tells whether a database would sit on a network mount: statfs gives the type of the file system
 * under the path's folder, and a fixed list decides.
 */
#include "store/sqlite/sqlite_location.h"

#include <filesystem>

#include <sys/vfs.h>

namespace qb {

bool isNetworkFileSystemType(unsigned long type)
{
    switch (type) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x5346414FUL: // AFS
    case 0x73757245UL: // Coda
    case 0x01021997UL: // 9P
    case 0x564C0000UL: // NCP
        return true;
    default: return false;
    }
}

bool onNetworkFileSystem(const std::string& path)
{
    std::error_code ec;
    // A bare file name resolves against the working directory; without absolute() its parent would
    // be empty.
    auto dir = std::filesystem::absolute(std::filesystem::path(path), ec).parent_path();
    if (ec || dir.empty())
        return false;
    struct statfs fs {};
    if (statfs(dir.c_str(), &fs) != 0)
        return false;
    return isNetworkFileSystemType(static_cast<unsigned long>(fs.f_type));
}

} // namespace qb
