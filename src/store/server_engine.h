#pragma once
// The database server's engine as the program reaches it: a module of its own, installed beside the
// program and opened only when a server database is named, so that a start on a database file
// loads none of the client library and the libraries behind it. The module hands out one table of
// entry points; nothing above the store sees it.
#include "store/engine_module.h"
#include "store/keyed_table.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace qb {

struct ServerEngine {
    // Of the build that made the module: one of another build, whose entry points or whose types
    // that travel through them differ, is refused.
    int version;
    std::size_t layout;
    std::unique_ptr<Database> (*open)(const std::string& conninfo, DatabaseOptions options);
    // Whether the client library reads `text` as a connection string.
    bool (*isConnectionString)(const std::string& text);
    // The connection string as it may be shown: never its password.
    std::string (*shownConnectionString)(const std::string& conninfo);
    std::optional<std::string> (*connectionPassword)(const std::string& conninfo);
};

inline constexpr int ServerEngineVersion = 1;
inline constexpr std::size_t serverEngineLayout()
{
    return sizeof(ServerEngine) * 1000003u + storeTypesLayout();
}

// The module's one exported function, `extern "C" const ServerEngine* quillbox_server_engine()`.
inline constexpr const char* ServerEngineEntry = "quillbox_server_engine";

} // namespace qb
