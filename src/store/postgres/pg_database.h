#pragma once
// The PostgreSQL backend of the keyed-table driver, as the layers above it open it: a database on a
// server, named by a libpq connection string (a URI or keywords). libpq's own settings fill in what
// the string leaves out (PGHOST, PGUSER, ~/.pgpass, PGSSLMODE, service files).
#include "store/keyed_table.h"

#include <memory>
#include <optional>
#include <string>

namespace qb {

std::unique_ptr<Database> openPostgresDatabase(const std::string& conninfo, DatabaseOptions options = {});

// Whether libpq reads `text` as a connection string.
bool isConnectionString(const std::string& text);
// The connection string as it may be shown: its settings without the password; nothing of a string
// libpq cannot read (it could be all password).
std::string shownConnectionString(const std::string& conninfo);
// The password the string itself carries, if any.
std::optional<std::string> connectionPassword(const std::string& conninfo);

} // namespace qb
