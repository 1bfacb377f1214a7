#pragma once
// The PostgreSQL backend of the keyed-table driver, as the layers above it open it: a database on a
// server, named by a libpq connection string (a URI or keywords). libpq's own settings fill in what
// the string leaves out (PGHOST, PGUSER, ~/.pgpass, PGSSLMODE, service files).
#include "store/keyed_table.h"
#include "store/postgres/pg_connection.h"

#include <map>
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

namespace pg {

class PgTable;

// One session with the server for every table of the database.
class PgDatabase final : public Database {
public:
    PgDatabase(std::string conninfo, DatabaseOptions options);
    ~PgDatabase() override;
    const std::string& path() const override { return conninfo_; }
    std::string shownName() const override;
    KeyedTable& table(const TableDef& def) override;
    std::uint64_t requestsSent() const override { return conn_.roundTrips(); }
    void interrupt() override { conn_.interrupt(); }
    void resume() override { conn_.resume(); }

    Connection& connection() { return conn_; }
    const DatabaseOptions& options() const { return options_; }
    // Closes the session when no table is open.
    void disconnectIfIdle();

    int openTables = 0;
    std::uint64_t writeStamp = 1; // bumped by every write and roll-back, and with every new session

private:
    std::string conninfo_;
    DatabaseOptions options_;
    Connection conn_;
    std::map<std::string, std::unique_ptr<PgTable>> tables_;
};

} // namespace pg
} // namespace qb
