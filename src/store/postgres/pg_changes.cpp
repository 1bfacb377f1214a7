#include "store/postgres/pg_changes.h"

#include <algorithm>

namespace qb::pg {

namespace {

std::string literal(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

} // namespace

std::string countedWrite(const std::string& writeSql, const std::string& table)
{
    // Appended piece by piece: GCC 12 warns wrongly about a literal joined to a string.
    const std::string counter = ChangesTable;
    std::string sql = "WITH w AS (";
    sql += writeSql;
    sql += "), c AS (INSERT INTO ";
    sql += counter;
    sql += " (tbl, n) VALUES (";
    sql += literal(table);
    sql += ", 1) ON CONFLICT (tbl) DO UPDATE SET n = ";
    sql += counter;
    sql += ".n + 1) SELECT w.\"id\", pg_notify(";
    sql += literal(ChangesChannel);
    sql += ", current_schema() || ";
    sql += literal(std::string(1, '.') += table);
    sql += ") FROM w";
    return sql;
}

std::string countedCommit(const std::vector<std::string>& tables)
{
    if (tables.empty())
        return {};
    const std::string counter = ChangesTable;
    std::string sql = "INSERT INTO ";
    sql += counter;
    sql += " (tbl, n) VALUES ";
    std::string notices = "SELECT ";
    for (size_t i = 0; i < tables.size(); ++i) {
        sql += i ? ", (" : "(";
        sql += literal(tables[i]);
        sql += ", 1)";
        notices += i ? ", pg_notify(" : "pg_notify(";
        notices += literal(ChangesChannel);
        notices += ", current_schema() || ";
        notices += literal(std::string(1, '.') += tables[i]);
        notices += ')';
    }
    sql += " ON CONFLICT (tbl) DO UPDATE SET n = ";
    sql += counter;
    sql += ".n + 1; ";
    sql += notices;
    sql += "; ";
    return sql;
}

int ChangeListener::poll(Connection& conn, bool notices, StoreChanges& out, TableError& err)
{
    out = StoreChanges();
    err.clear();
    if (!conn.connected() || conn.inTransaction())
        return 0;
    if (conn.session() != session_) {
        if (start(conn, notices, err) != 0)
            return err.code;
        out.everything = true;
        return 0;
    }
    if (!listening_)
        return readCounts(conn, &out, err);
    payloads_.clear();
    if (!conn.takeNotices(payloads_, err))
        return err.code;
    const std::string ours = schema_ + ".";
    for (const std::string& p : payloads_) {
        if (!p.starts_with(ours))
            continue;
        std::string table = p.substr(ours.size());
        if (std::find(out.tables.begin(), out.tables.end(), table) == out.tables.end())
            out.tables.push_back(std::move(table));
    }
    return 0;
}

int ChangeListener::start(Connection& conn, bool notices, TableError& err)
{
    // A look runs once and is never repeated on a new session: it must not keep the station
    // waiting for a server that went away.
    static const Query who{"SELECT coalesce(current_schema(), ''), pg_backend_pid()"};
    const Result r = conn.run(who, Params(), err);
    if (!r)
        return err.code;
    schema_ = PQgetvalue(r.get(), 0, 0);
    // Behind a pooler the server process is not the one libpq was told of at connect, and a notice
    // sent to it reaches whichever station the pooler happens to serve then.
    listening_ = notices && toInt(PQgetvalue(r.get(), 0, 1)) == conn.backendPid();
    counts_.clear();
    if (listening_) {
        if (!conn.command(std::string("LISTEN ") + ChangesChannel, err))
            return err.code;
    } else if (readCounts(conn, nullptr, err) != 0) {
        return err.code;
    }
    session_ = conn.session();
    return 0;
}

int ChangeListener::readCounts(Connection& conn, StoreChanges* out, TableError& err)
{
    static const Query counts{std::string("SELECT tbl, n FROM ") + ChangesTable};
    const Result r = conn.run(counts, Params(), err);
    if (!r) {
        // No station has made it yet: nothing was counted.
        if (err.driverCode == "42P01") {
            err.clear();
            return 0;
        }
        return err.code;
    }
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        const std::string table = PQgetvalue(r.get(), i, 0);
        const std::int64_t n = toInt(PQgetvalue(r.get(), i, 1));
        const auto [it, fresh] = counts_.try_emplace(table, n);
        if (out && (fresh || it->second != n))
            out->tables.push_back(table);
        it->second = n;
    }
    return 0;
}

} // namespace qb::pg
