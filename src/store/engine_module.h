#pragma once
// The program's engines as modules of their own, loaded on first need: where a module is, opening
// it, and telling one of another build.
#include "store/keyed_table.h"

#include <cstddef>
#include <string>

namespace qb {

// The module of this build, by a path no input can change: `built` for a program that runs in the
// build tree `buildTree`; else the one installed beside the program, `fromBin` from the program's
// folder. Empty when the program cannot tell where it is.
std::string moduleFile(const char* buildTree, const char* built, const char* fromBin);

struct ModuleEntry {
    void* entry = nullptr; // the module's entry function; nullptr when it cannot be reached
    std::string path;
    std::string problem; // why not, naming the module as `what`
};

// The entry function `entry` of the module at `path`, loaded for good: what it hands out lives
// until the program ends. `what` names the module in the problem ("the PostgreSQL engine").
ModuleEntry openModule(const std::string& path, const char* entry, const std::string& what);

// The problem of a module whose entry points are not of this build.
std::string notOfThisBuild(const ModuleEntry& module, const std::string& what);

// Part of an engine's layout (below): the store's types that travel through its entry points.
inline constexpr std::size_t storeTypesLayout()
{
    return sizeof(DatabaseOptions) * 10007u + sizeof(TableError) * 101u + sizeof(Cursor) * 7u + sizeof(RecordBuffer) +
           sizeof(TableDef);
}

template <class Engine> struct LoadedEngine {
    const Engine* engine = nullptr; // nullptr when it cannot be used, `problem` saying why
    std::string problem;
};

// The table of entry points an engine's module hands out through its function `entry`, loaded for
// good. One of another build, whose entry points or whose types that travel through them differ
// (`version`, `layout`), is refused.
template <class Engine>
LoadedEngine<Engine> loadEngine(const std::string& path, const char* entry, const std::string& what, int version,
                                std::size_t layout)
{
    const ModuleEntry module = openModule(path, entry, what);
    LoadedEngine<Engine> out;
    out.problem = module.problem;
    if (!module.entry)
        return out;
    const Engine* engine = reinterpret_cast<const Engine* (*)()>(module.entry)();
    if (!engine || engine->version != version || engine->layout != layout)
        out.problem = notOfThisBuild(module, what);
    else
        out.engine = engine;
    return out;
}

} // namespace qb
