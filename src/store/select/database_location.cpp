#include "store/select/database_location.h"

#include "store/file_engine.h"
#include "store/select/server_module.h"

#include <filesystem>

namespace qb {

namespace {

bool isServerUri(const std::string& text)
{
    return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

// Whether the client library could read `text` as a connection string at all: a URI, or settings
// written as keyword=value. Only such a text needs the server's engine to be told apart.
bool mayBeConnectionString(const std::string& text)
{
    return isServerUri(text) || text.find('=') != std::string::npos;
}

bool namesServer(const std::string& text)
{
    if (isServerUri(text))
        return true;
    if (!mayBeConnectionString(text))
        return false;
    // Without the engine a keyword string cannot be told from a file name holding "=": it is taken
    // for a server, whose opening then says that the engine is missing.
    const ServerEngine* engine = serverModule();
    return engine ? engine->isConnectionString(text) : true;
}

} // namespace

DatabaseLocation locationOf(const std::string& text, const std::string& fileName)
{
    if (namesServer(text))
        return postgresServer(text);
    std::error_code ec;
    if (std::filesystem::is_directory(text, ec))
        return sqliteFile((std::filesystem::path(text) / fileName).string());
    return sqliteFile(text);
}

std::unique_ptr<Database> openDatabase(const DatabaseLocation& where, DatabaseOptions options)
{
    if (where.engine == Engine::Postgres) {
        if (const ServerEngine* engine = serverModule())
            return engine->open(where.name, options);
        return unavailableServer(where.name, serverModuleProblem());
    }
    return openFileDatabase(where.name, options);
}

std::string serverEngineProblem()
{
    return serverModuleProblem();
}

std::string shownLocation(const DatabaseLocation& where)
{
    if (where.engine != Engine::Postgres)
        return where.name;
    const ServerEngine* engine = serverModule();
    return engine ? engine->shownConnectionString(where.name) : "(a PostgreSQL server)";
}

bool carriesPassword(const std::string& text)
{
    if (!mayBeConnectionString(text))
        return false; // the client library reads no password out of it
    // One that cannot be read without the engine is hidden all the same.
    const ServerEngine* engine = serverModule();
    return engine ? engine->connectionPassword(text).has_value() : true;
}

} // namespace qb
