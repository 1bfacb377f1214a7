#include "data/backup_database.h"

#include "data/context.h"
#include "data/copy_database.h"
#include "messages/messages.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

std::string describe(const TableError& err)
{
    return ErrorText(err).toStdString();
}

std::string systemError()
{
    return std::strerror(errno);
}

// The copy under a name of its own beside `file` until it is whole; removed, with what the engine
// kept beside it, unless it was given the name.
class PartFile {
public:
    explicit PartFile(const std::string& file) : path_(file + ".part-XXXXXX")
    {
        // Only its owner may read it: it holds the team's records.
        const int fd = ::mkstemp(path_.data());
        made_ = fd >= 0;
        if (made_)
            ::close(fd);
    }
    ~PartFile()
    {
        if (!made_)
            return;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            ::unlink((path_ + suffix).c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    bool made() const { return made_; }
    const std::string& path() const { return path_; }
    // The copy becomes `file`, unless something of that name appeared meanwhile; the name lasts
    // through a power cut.
    bool name(const std::string& file, std::string& error)
    {
        if (::link(path_.c_str(), file.c_str()) != 0) {
            error = file + " cannot be written: " + systemError();
            return false;
        }
        const std::string folder = std::filesystem::path(file).parent_path().string();
        const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }

private:
    std::string path_;
    bool made_ = false;
};

// Every table of the copy opened and counted through the driver; false with `error` set.
bool counted(const std::string& copy, std::array<std::int64_t, TableCount>& counts, std::string& error)
{
    Station station(sqliteFile(copy));
    for (int i = 0; i < TableCount; ++i) {
        const auto id = static_cast<TableId>(i);
        KeyedTable& t = station.table(id);
        TableError err;
        const int rc = t.open(err);
        if (rc == FileNotFound) {
            counts[static_cast<size_t>(i)] = 0;
            continue;
        }
        if (rc != 0) {
            error = "the copy's " + t.def().name + " cannot be read: " + describe(err);
            return false;
        }
        const std::int64_t n = countRecords(station, id, error);
        t.close();
        if (n < 0)
            return false;
        counts[static_cast<size_t>(i)] = n;
    }
    return true;
}

// A file, page for page, while its stations go on saving; progress at every tenth.
bool copyPages(const DatabaseLocation& from, const std::string& to,
               const std::function<void(const std::string&)>& progress, std::string& error)
{
    const auto db = openDatabase(from);
    int told = -1;
    TableError err;
    const int rc = db->copyOnline(
        to,
        [&](std::int64_t done, std::int64_t total) {
            const int tenth = total > 0 ? static_cast<int>(done * 10 / total) : 10;
            if (tenth != told) {
                told = tenth;
                progress("pages: " + std::to_string(done) + " of " + std::to_string(total));
            }
            return true;
        },
        err);
    if (rc != 0)
        error = "copying " + db->shownName() + ": " + describe(err);
    return rc == 0;
}

// A server, record for record, in one snapshot; the counts of both sides checked by the copy.
bool copyRecords(const DatabaseLocation& from, const std::string& to,
                 const std::function<void(const std::string&)>& progress, std::string& error)
{
    Station source(from), target(sqliteFile(to));
    const CopyReport report = copyDatabase(source, target, progress, true);
    if (!report.ok)
        error = report.error;
    return report.ok;
}

} // namespace

BackupReport backupDatabase(const DatabaseLocation& from, const std::string& file,
                            const std::function<void(const std::string&)>& progress)
{
    BackupReport report;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
        report.error = file + " already exists: a backup is written into a new file";
        return report;
    }
    PartFile part(file);
    if (!part.made()) {
        report.error = file + " cannot be written: " + systemError();
        return report;
    }
    progress("Backing up " + shownLocation(from) + " into " + file);
    const bool copied = from.engine == Engine::Sqlite ? copyPages(from, part.path(), progress, report.error)
                                                      : copyRecords(from, part.path(), progress, report.error);
    if (!copied)
        return report;
    {
        const auto copy = openDatabase(sqliteFile(part.path()));
        TableError err;
        if (copy->checkWhole(err) != 0) {
            report.error = "the copy does not pass the integrity check: " + describe(err);
            return report;
        }
    }
    if (!counted(part.path(), report.counts, report.error))
        return report;
    std::string counts;
    for (int i = 0; i < TableCount; ++i) {
        counts += i ? ", " : "";
        counts += tableDef(static_cast<TableId>(i)).name;
        counts += ' ';
        counts += std::to_string(report.counts[static_cast<size_t>(i)]);
    }
    progress("Records in the copy: " + counts + "; it passes the integrity check");
    if (!part.name(file, report.error))
        return report;
    report.ok = true;
    return report;
}

} // namespace qb
