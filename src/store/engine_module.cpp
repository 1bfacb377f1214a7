/*
 * Works out a module's path from where the running program lies, then loads it and looks up its
 * entry function; failures come back as text in `problem`, with `entry` left null.
 */
#include "store/engine_module.h"

#include <dlfcn.h>

#include <filesystem>

namespace qb {

std::string moduleFile(const char* buildTree, const char* built, const char* fromBin)
{
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !program.is_absolute())
        return {};
    // The added slash keeps a sibling folder out: "/src/build2/app" does not start with
    // "/src/build/".
    if (program.string().starts_with(std::string(buildTree) + '/'))
        return built;
    // With "../lib/x.so", a program at "/opt/q/bin/app" gets "/opt/q/lib/x.so".
    return (program.parent_path() / fromBin).lexically_normal().string();
}

ModuleEntry openModule(const std::string& path, const char* entry, const std::string& what)
{
    ModuleEntry out;
    out.path = path;
    if (path.empty()) {
        out.problem = what + " cannot be found: the program cannot tell where it is installed";
        return out;
    }
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        out.problem = what + " cannot be loaded: ";
        out.problem += why ? why : path.c_str();
        return out;
    }
    out.entry = dlsym(module, entry);
    if (!out.entry)
        out.problem = notOfThisBuild(out, what);
    return out;
}

std::string notOfThisBuild(const ModuleEntry& module, const std::string& what)
{
    return module.path + " is not " + what + " of this build of the program";
}

} // namespace qb
