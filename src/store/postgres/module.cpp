// The PostgreSQL engine as a module of its own (store/server_engine.h): the program opens it only
// for a database on a server. Everything else of the module stays inside it.
#include "store/postgres/pg_database.h"
#include "store/server_engine.h"

namespace {

const qb::ServerEngine engine{
    qb::ServerEngineVersion, qb::serverEngineLayout(),  qb::openPostgresDatabase,
    qb::isConnectionString,  qb::shownConnectionString, qb::connectionPassword,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const qb::ServerEngine* quillbox_server_engine()
{
    return &engine;
}
