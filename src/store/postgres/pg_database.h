#pragma once
// The PostgreSQL backend of the keyed-table driver, as the layers above it open it: a database on a
// server, named by a libpq connection string (a URI or keywords). libpq's own settings fill in what
// the string leaves out (PGHOST, PGUSER, ~/.pgpass, PGSSLMODE, service files).
#include "store/keyed_table.h"
#include "store/postgres/pg_changes.h"
#include "store/postgres/pg_connection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// A refusal for rights a role lacks (SQLSTATE 42501), naming role, rights and what they are on,
// and who grants them: `rights` "SELECT", "INSERT", ...; `on` "table helpids".
int lackingRights(const std::string& role, const std::vector<std::string>& rights, const std::string& on,
                  TableError& err);
} // namespace pg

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
    int pollChanges(StoreChanges& out, TableError& err) override;
    int beginSnapshot(TableError& err) override;
    int endSnapshot(TableError& err) override;

    Connection& connection() { return conn_; }
    const DatabaseOptions& options() const { return options_; }
    // Closes the session when no table is open.
    void disconnectIfIdle();

    // ---- schema locks and the layout (pg_layout.cpp) ----
    // Runs `work` in a transaction that holds the program's advisory lock `lockId`: another station
    // creating, repairing or upgrading under the same lock waits for it. Rolled back when it fails.
    int underAdvisoryLock(std::int32_t lockId, const std::function<int()>& work, TableError& err);
    // The lock of the schema work on one table, by its name.
    static std::int32_t schemaLockId(const std::string& name);
    // The layout the database records, once per session: 0 for a layout this program knows, else
    // the refusal. Writes nothing.
    int checkLayout(TableError& err);
    // Brings the database to the program's layout (store/layout.h), when it is not there yet.
    int upgradeLayout(TableError& err);
    // The error of work that only the database's owner may do (`what`: "make tables in schema
    // team1"): when the server refused it for the role's lack of a right, the refusal says so.
    int ownersWork(const std::string& what, TableError& err) const;
    // Grants a station's role `role` needs on the tables of the layout there are, as statements.
    int stationGrants(const std::string& role, std::vector<std::string>& out, TableError& err) override;
    void tell(const std::string& what) const
    {
        if (options_.layoutProgress)
            options_.layoutProgress(what);
    }

    int openTables = 0;
    std::uint64_t writeStamp = 1; // bumped by every write and roll-back, and with every new session

    // Whether a write to `table` counts its change itself: one outside a transaction does; inside
    // one the change is counted as it commits.
    bool countsChange(const std::string& table);
    const std::vector<std::string>& writtenInTransaction() const { return written_; }
    void transactionEnded() { written_.clear(); }
    // The session's role and the schema it makes tables in, as the server named them when the
    // layout was looked at: a refusal for a right the role lacks names both.
    std::string role, schema;

private:
    std::string conninfo_;
    DatabaseOptions options_;
    Connection conn_;
    std::map<std::string, std::unique_ptr<PgTable>> tables_;
    ChangeListener changes_;
    std::vector<std::string> written_; // tables the transaction under way wrote
    int layout_ = -1;                  // as the session below found it recorded
    std::uint64_t layoutSession_ = 0;  // the session that looked
};

} // namespace pg
} // namespace qb
