// Database files through the SQLite engine as a module of its own (store/file_engine.h), loaded
// with the first database the program opens.
#include "store/file_engine.h"
#include "store/module_file.h"
#include "store/unavailable_database.h"

namespace qb {

namespace {

struct Loaded {
    const FileEngine* engine = nullptr;
    std::string problem;
};

Loaded load()
{
    const std::string what = "the SQLite engine";
    const ModuleEntry module =
        openModule(moduleFile(QUILLBOX_BUILD_TREE, QUILLBOX_FILE_MODULE_BUILT, QUILLBOX_FILE_MODULE_FROM_BIN),
                   FileEngineEntry, what);
    Loaded out;
    out.problem = module.problem;
    if (!module.entry)
        return out;
    const FileEngine* engine = reinterpret_cast<FileEngineEntryFunction>(module.entry)();
    if (!engine || engine->version != FileEngineVersion || engine->layout != fileEngineLayout())
        out.problem = notOfThisBuild(module, what);
    else
        out.engine = engine;
    return out;
}

} // namespace

std::unique_ptr<Database> openFileDatabase(const std::string& path, DatabaseOptions options)
{
    // Loaded once, on a store thread or the program's own; kept until the program ends.
    static const Loaded once = load();
    if (!once.engine)
        return unavailableDatabase(path, path, once.problem);
    return once.engine->open(path, options);
}

} // namespace qb
