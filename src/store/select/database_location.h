#pragma once
// Which engine holds the database, and where: a SQLite file on this machine (the default, no setup)
// or a database on a PostgreSQL server that stations on several machines share. The one place that
// knows both engines; everything above it opens a database by its location.
#include "store/keyed_table.h"

#include <memory>
#include <string>

namespace qb {

enum class Engine { Sqlite, Postgres };

struct DatabaseLocation {
    Engine engine = Engine::Sqlite;
    std::string name; // the file's path, or the server's connection string (a libpq URI or keywords)
    bool operator==(const DatabaseLocation&) const = default;
};

inline DatabaseLocation sqliteFile(std::string path)
{
    return {Engine::Sqlite, std::move(path)};
}
inline DatabaseLocation postgresServer(std::string conninfo)
{
    return {Engine::Postgres, std::move(conninfo)};
}

// A name where either may stand: a PostgreSQL URI or keyword string names a server; anything else
// names a file, or, when it is a folder, the file `fileName` in it.
DatabaseLocation locationOf(const std::string& text, const std::string& fileName);

// The database at `where`; nothing is touched until a table is opened or created. The PostgreSQL
// engine is a module of its own, loaded with the first server database; should it be missing, the
// tables of a server refuse to open, saying so.
std::unique_ptr<Database> openDatabase(const DatabaseLocation& where, DatabaseOptions options = {});
// Why a server database cannot be used here (its engine missing or not of this build); empty when
// it can. Loads the engine.
std::string serverEngineProblem();

// The location as it may be shown and written to a log: never a password.
std::string shownLocation(const DatabaseLocation& where);
// Whether a name carries a password of its own (a connection string with one in it).
bool carriesPassword(const std::string& text);

} // namespace qb
