// Database files through the SQLite engine as a module of its own (store/file_engine.h), loaded
// with the first database the program opens.
#include "store/file_engine.h"
#include "store/unavailable_database.h"

namespace qb {

std::unique_ptr<Database> openFileDatabase(const std::string& path, DatabaseOptions options)
{
    // Loaded once, on whichever thread opens the first database; kept until the program ends.
    static const LoadedEngine<FileEngine> once = loadEngine<FileEngine>(
        moduleFile(QUILLBOX_BUILD_TREE, QUILLBOX_FILE_MODULE_BUILT, QUILLBOX_FILE_MODULE_FROM_BIN), FileEngineEntry,
        "the SQLite engine", FileEngineVersion, fileEngineLayout());
    if (!once.engine)
        return unavailableDatabase(path, path, once.problem);
    return once.engine->open(path, options);
}

} // namespace qb
