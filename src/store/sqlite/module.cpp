// The SQLite engine as a module of its own (store/file_engine.h): the program opens it with the
// first database it opens. Everything else of the module stays inside it.
#include "store/file_engine.h"
#include "store/sqlite/sqlite_database.h"

namespace {

const qb::FileEngine engine{qb::FileEngineVersion, qb::fileEngineLayout(), qb::openSqliteDatabase};

} // namespace

extern "C" __attribute__((visibility("default"))) const qb::FileEngine* quillbox_file_engine()
{
    return &engine;
}
