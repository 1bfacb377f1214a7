#include "store/select/server_module.h"

#include "store/module_file.h"
#include "store/unavailable_database.h"

namespace qb {

namespace {

struct Loaded {
    const ServerEngine* engine = nullptr;
    std::string problem;
};

Loaded load()
{
    const std::string what = "the PostgreSQL engine";
    const ModuleEntry module =
        openModule(moduleFile(QUILLBOX_BUILD_TREE, QUILLBOX_SERVER_MODULE_BUILT, QUILLBOX_SERVER_MODULE_FROM_BIN),
                   ServerEngineEntry, what);
    Loaded out;
    out.problem = module.problem;
    if (!module.entry)
        return out;
    const ServerEngine* engine = reinterpret_cast<ServerEngineEntryFunction>(module.entry)();
    if (!engine || engine->version != ServerEngineVersion || engine->layout != serverEngineLayout())
        out.problem = notOfThisBuild(module, what);
    else
        out.engine = engine;
    return out;
}

const Loaded& loaded()
{
    static const Loaded once = load();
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
