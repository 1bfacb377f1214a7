#pragma once
// The program's modules (an engine loaded on first need): where they are, and opening one.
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

} // namespace qb
