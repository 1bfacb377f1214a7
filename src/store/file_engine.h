#pragma once
// The engine of database files on this machine (SQLite) as store/select opens it. The programs of
// the tests and the tools link it (store/sqlite); the program itself opens it as a module of its own
// with the first database it opens (store/sqlite_loader), so that a start, which touches no
// database, loads none of SQLite.
#include "store/engine_module.h"
#include "store/keyed_table.h"

#include <cstddef>
#include <memory>
#include <string>

namespace qb {

// The database file at `path`; nothing is touched until a table is opened or created. Should the
// module be missing, every table of it refuses to open, saying so.
std::unique_ptr<Database> openFileDatabase(const std::string& path, DatabaseOptions options);

// The module's table of entry points.
struct FileEngine {
    // Of the build that made the module: one of another build is refused.
    int version;
    std::size_t layout;
    std::unique_ptr<Database> (*open)(const std::string& path, DatabaseOptions options);
};

inline constexpr int FileEngineVersion = 1;
inline constexpr std::size_t fileEngineLayout()
{
    return sizeof(FileEngine) * 1000003u + storeTypesLayout();
}

// The module's one exported function, `extern "C" const FileEngine* quillbox_file_engine()`.
inline constexpr const char* FileEngineEntry = "quillbox_file_engine";

} // namespace qb
