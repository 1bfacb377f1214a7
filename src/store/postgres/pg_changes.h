#pragma once
// How stations on a server hear of each other's saves. A transaction that wrote a table counts the
// change in the change-counter table (a row per table, written in that transaction as it commits, so
// that it is seen exactly when the save is, and its row is locked for no longer than the commit) and
// sends a notice naming the table; a write outside a transaction does the same in its own statement.
// A station whose session is its own listens for the notices; one behind a pooler, which passes none
// on, reads the counter instead.
#include "store/keyed_table.h"
#include "store/layout.h"
#include "store/postgres/pg_connection.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qb::pg {

// The counter table comes with the layout (store/layout.h).
inline constexpr const char* ChangesTable = ChangesTableName;
inline constexpr const char* ChangesChannel = "quillbox_changes";

// A statement that writes rows of `table` and returns their ids (`... RETURNING "id"`), made to
// count the change and send the notice as well, in the same statement.
std::string countedWrite(const std::string& writeSql, const std::string& table);

// The statements that count the changes of `tables` and send their notices, to run just before
// COMMIT in the same round trip (each ends with "; "); empty for none.
std::string countedCommit(const std::vector<std::string>& tables);

// One station's look at the changes: the notices that arrived, or the counter where none can.
class ChangeListener {
public:
    // Never makes a session and never reads inside a transaction: nothing to report then. The
    // first look on a session reports everything (what came before it is unknown).
    int poll(Connection& conn, bool notices, StoreChanges& out, TableError& err);

private:
    int start(Connection& conn, bool notices, TableError& err);
    int readCounts(Connection& conn, StoreChanges* out, TableError& err);

    std::uint64_t session_ = 0; // the session the look was started on
    bool listening_ = false;
    std::string schema_; // the stations' tables live here; notices of another schema's are not ours
    std::map<std::string, std::int64_t> counts_;
    std::vector<std::string> payloads_;
};

} // namespace qb::pg
