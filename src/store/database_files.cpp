/*
 * Keeps one process-wide list of claimed paths behind a mutex. A query compares the device and
 * inode of the file asked about with those of each claimed path and its side files, so a link or
 * another spelling still matches.
 */
#include "store/database_files.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace qb {

namespace {

std::mutex claimsMutex;
std::vector<std::string>& claims()
{
    static std::vector<std::string> paths;
    return paths;
}

bool sameFile(const struct stat& a, const std::string& path)
{
    struct stat b {};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void claimDatabaseFile(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(claimsMutex);
    claims().push_back(path);
}

// Takes out one entry, so a path claimed twice stays claimed until its second release; an
// unclaimed path is ignored.
void releaseDatabaseFile(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(claimsMutex);
    auto& paths = claims();
    const auto it = std::find(paths.begin(), paths.end(), path);
    if (it != paths.end())
        paths.erase(it);
}

bool isDatabaseFile(const std::string& path)
{
    struct stat named {};
    if (path.empty() || ::stat(path.c_str(), &named) != 0)
        return false;
    const std::lock_guard<std::mutex> lock(claimsMutex);
    // Side files are looked up afresh each time; one that does not exist fails its stat and
    // matches nothing.
    for (const std::string& db : claims())
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            if (sameFile(named, db + suffix))
                return true;
    return false;
}

} // namespace qb
