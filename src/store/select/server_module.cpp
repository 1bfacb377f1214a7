#include "store/select/server_module.h"

#include "store/unavailable_database.h"

namespace qb {

namespace {

const LoadedEngine<ServerEngine>& loaded()
{
    static const LoadedEngine<ServerEngine> once = loadEngine<ServerEngine>(
        moduleFile(QUILLBOX_BUILD_TREE, QUILLBOX_SERVER_MODULE_BUILT, QUILLBOX_SERVER_MODULE_FROM_BIN),
        ServerEngineEntry, "the PostgreSQL engine", ServerEngineVersion, serverEngineLayout());
    return once;
}

} // namespace

const ServerEngine* serverModule()
{
    return loaded().engine;
}

const std::string& serverModuleProblem()
{
    return loaded().problem;
}

std::unique_ptr<Database> unavailableServer(std::string conninfo, std::string problem)
{
    // Without the engine the string cannot be read, and it may hold a password.
    return unavailableDatabase(std::move(conninfo), "(a PostgreSQL server)", std::move(problem));
}

} // namespace qb
