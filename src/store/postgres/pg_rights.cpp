// The rights of a station's role on the server: what it needs, the grants that give it, and the
// refusals that name a right it lacks instead of leaving the user with the server's words alone.
#include "store/driver_support.h"
#include "store/layout.h"
#include "store/postgres/pg_database.h"
#include "store/postgres/pg_schema.h"
#include "store/postgres/pg_table.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace qb::pg {

namespace {

// For the tables opened through table(); tables of the layout bring their own list in
// stationRights. UPDATE also covers the row locks of guarded writes.
constexpr const char* RowRights = "SELECT, INSERT, UPDATE, DELETE";

// Pieces appended one by one (GCC 12 warns wrongly on "literal" + std::string in a release build).
std::string cat(std::initializer_list<std::string_view> pieces)
{
    std::string out;
    for (std::string_view p : pieces)
        out += p;
    return out;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // Three words read "SELECT, INSERT and UPDATE", two read "SELECT and INSERT".
        if (i > 0)
            out += i + 1 == words.size() ? " and " : ", ";
        out += words[i];
    }
    return out;
}

} // namespace

// For role clerk and SELECT alone the text reads "role clerk lacks the SELECT right on table
// helpids; the database's owner grants it". The SQLSTATE is set here because checkRights comes
// with a list of lacking rights and no server error, and callers should see the same code either
// way.
int lackingRights(const std::string& role, const std::vector<std::string>& rights, const std::string& on,
                  TableError& err)
{
    err.set(DriverFailure);
    err.text = "role ";
    err.text += role;
    err.text += " lacks the ";
    err.text += joined(rights);
    err.text += rights.size() > 1 ? " rights on " : " right on ";
    err.text += on;
    err.text += "; the database's owner grants ";
    err.text += rights.size() > 1 ? "them" : "it";
    err.driverCode = "42501";
    return err.code;
}

int PgDatabase::ownersWork(const std::string& what, TableError& err) const
{
    // Other errors keep the server's text. For 42501 only the text changes, so the caller still
    // returns the same code. The role named is the one recordedLayout stored.
    if (err.driverCode != "42501")
        return err.code;
    err.text = cat({"role ", role, " may not ", what, ": the database's owner does (quillbox --create-database)"});
    return err.code;
}

int PgTable::lacking(const char* right, TableError& err) const
{
    if (err.driverCode != "42501")
        return err.code;
    return lackingRights(db_.role, {right}, cat({"table ", def().name}), err);
}

int PgTable::checkRights(const std::vector<std::string>& lacked, TableError& err) const
{
    // The caller has already worked out which rights are lacking; an empty list means none.
    if (lacked.empty())
        return 0;
    return lackingRights(db_.role, lacked, cat({"table ", def().name}), err);
}

// The statements are only built, not run. They are added to `out` after the last query, so a
// failure leaves it empty.
int PgDatabase::stationGrants(const std::string& role, std::vector<std::string>& out, TableError& err)
{
    out.clear();
    // Names quoted by the server itself, schema and all.
    static const Query name{relationByName("quote_ident(n.nspname), quote_ident(c.relname)")};
    static const Query quoted{"SELECT quote_ident($1)"};
    Params r;
    r.text(role);
    // The role is pasted into the statements as text, so the server quotes it first: Front Desk
    // becomes "Front Desk" in double quotes, while clerk stays bare.
    const Result who = conn_.run(quoted, r, err, true);
    if (!who)
        return err.code;
    const std::string grantee = PQgetvalue(who.get(), 0, 0);
    std::vector<std::string> schemas;
    std::string rows;
    std::vector<std::pair<std::string, std::string>> others; // qualified name, rights
    // A table that does not exist is no error: it returns 0 with `qualified` empty, and the loops
    // below skip it. Each schema is noted once, however many tables it holds.
    auto find = [&](const std::string& table, std::string& qualified) -> int {
        Params p;
        p.text(table);
        const Result res = conn_.run(name, p, err, true);
        if (!res)
            return err.code;
        qualified.clear();
        if (PQntuples(res.get()) == 0)
            return 0;
        const std::string schemaName = PQgetvalue(res.get(), 0, 0);
        if (std::find(schemas.begin(), schemas.end(), schemaName) == schemas.end())
            schemas.push_back(schemaName);
        qualified = cat({schemaName, ".", PQgetvalue(res.get(), 0, 1)});
        return 0;
    };
    std::string qualified;
    // These are the tables asked for through table() so far, so a caller must have requested those
    // it wants granted.
    for (const auto& entry : tables_) {
        if (find(entry.first, qualified) != 0)
            return err.code;
        if (!qualified.empty())
            rows += cat({rows.empty() ? "" : ", ", qualified});
    }
    // Stations only read the recorded layout, hence SELECT.
    std::vector<LayoutTable> extra{{LayoutTableName, "", "", "SELECT"}};
    for (const LayoutTable& t : layoutTables())
        if (!t.postgresSql.empty())
            extra.push_back(t);
    for (const LayoutTable& t : extra) {
        if (find(t.name, qualified) != 0)
            return err.code;
        if (!qualified.empty())
            others.emplace_back(qualified, t.stationRights);
    }
    // Rights on a table are of no use without USAGE on its schema. With tables a and b in team1,
    // clerk gets USAGE on team1, then one statement for team1.a, team1.b.
    for (const auto& s : schemas)
        out.push_back(cat({"GRANT USAGE ON SCHEMA ", s, " TO ", grantee, ";"}));
    if (!rows.empty())
        out.push_back(cat({"GRANT ", RowRights, " ON TABLE ", rows, " TO ", grantee, ";"}));
    for (const auto& [table, rights] : others)
        out.push_back(cat({"GRANT ", rights, " ON TABLE ", table, " TO ", grantee, ";"}));
    return 0;
}

} // namespace qb::pg
