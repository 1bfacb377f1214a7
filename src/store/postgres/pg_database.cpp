/*
 * Opens a PostgreSQL database from a libpq connection string and answers questions about such
 * strings. Table objects are made on first request and kept by name; they share one connection
 * with the snapshots, change polling and idle disconnect here. A transaction begun through one of
 * them is therefore under way for the others too, which is why the methods ask inTransaction()
 * before they act.
 */
#include "store/postgres/pg_database.h"

#include "store/driver_support.h"
#include "store/postgres/pg_table.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qb {

namespace {

struct OptionsFree {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

// libpq's reading of the string; nothing when it cannot read it. Its message is dropped unseen: it
// may quote the string, password and all.
Options parse(const std::string& conninfo)
{
    char* msg = nullptr;
    Options opts(PQconninfoParse(conninfo.c_str(), &msg));
    PQfreemem(msg);
    return opts;
}

// A value as a keyword string writes it: quoted when it holds spaces, quotes or backslashes.
std::string keywordValue(const char* v)
{
    // An empty value is not plain either: bare, it would leave nothing after the equals sign, so
    // it is written as ''. A value like it's becomes 'it\'s'.
    const bool plain = *v && std::strpbrk(v, " '\\\t\n") == nullptr;
    if (plain)
        return v;
    std::string out = "'";
    for (const char* p = v; *p; ++p) {
        if (*p == '\'' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out + "'";
}

} // namespace

std::unique_ptr<Database> openPostgresDatabase(const std::string& conninfo, DatabaseOptions options)
{
    return std::make_unique<pg::PgDatabase>(conninfo, options);
}

bool isConnectionString(const std::string& text)
{
    if (text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0)
        return true;
    // The search for '=' comes first because libpq also accepts an empty string, which names no
    // database here.
    return text.find('=') != std::string::npos && parse(text) != nullptr;
}

std::string shownConnectionString(const std::string& conninfo)
{
    const Options opts = parse(conninfo);
    if (!opts)
        return "(a connection string that cannot be read)";
    std::string out;
    for (const PQconninfoOption* o = opts.get(); o->keyword; ++o) {
        // PQconninfoParse fills in no defaults, so a null value means the string did not give that
        // setting.
        if (!o->val || std::strcmp(o->keyword, "password") == 0)
            continue;
        if (!out.empty())
            out += ' ';
        out += o->keyword;
        out += '=';
        out += keywordValue(o->val);
    }
    return out.empty() ? "(libpq's defaults)" : out;
}

std::optional<std::string> connectionPassword(const std::string& conninfo)
{
    const Options opts = parse(conninfo);
    if (opts)
        for (const PQconninfoOption* o = opts.get(); o->keyword; ++o)
            if (o->val && std::strcmp(o->keyword, "password") == 0)
                return std::string(o->val);
    return std::nullopt;
}

namespace pg {

// conn_ is built from the member conninfo_, as the parameter has been moved from by then; this
// relies on conninfo_ being declared before conn_.
PgDatabase::PgDatabase(std::string conninfo, DatabaseOptions options)
    : conninfo_(std::move(conninfo)), options_(options), conn_(conninfo_, options)
{
}

PgDatabase::~PgDatabase()
{
    // The tables refer back to this database. Left to the implicit destruction, they would outlive
    // changes_ and written_, which are declared after them.
    tables_.clear();
}

std::string PgDatabase::shownName() const
{
    return shownConnectionString(conninfo_);
}

KeyedTable& PgDatabase::table(const TableDef& def)
{
    // The definition counts only on the first request for a name; later calls get the same table
    // whatever they pass.
    auto& t = tables_[def.name];
    if (!t)
        t = std::make_unique<PgTable>(*this, def);
    return *t;
}

int PgDatabase::pollChanges(StoreChanges& out, TableError& err)
{
    return changes_.poll(conn_, options_.changeNotices, out, err);
}

bool PgDatabase::countsChange(const std::string& table)
{
    if (!conn_.inTransaction())
        return true;
    // Each name is kept once, so three writes to one table count as one change when commitWrite
    // passes the list to countedCommit.
    if (std::find(written_.begin(), written_.end(), table) == written_.end())
        written_.push_back(table);
    return false;
}

int PgDatabase::beginSnapshot(TableError& err)
{
    err.clear();
    if (conn_.inTransaction())
        return driver::refuse(err, "a transaction is under way");
    // The snapshot is taken by the transaction's first statement: the one sent with it.
    if (conn_.beginTransaction(options_.busyTimeoutMs, options_.statementTimeoutMs, err,
                               "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") != 0)
        return err.code;
    // BEGIN waits for a first statement, so without this one the snapshot would date from the
    // caller's first read.
    if (!conn_.command("SELECT 1", err, true)) {
        conn_.ended();
        return err.code;
    }
    return 0;
}

int PgDatabase::endSnapshot(TableError& err)
{
    if (!conn_.inTransaction())
        return 0;
    const bool ok = conn_.command("COMMIT", err) != nullptr;
    conn_.ended();
    ++writeStamp;
    return ok ? 0 : err.code;
}

void PgDatabase::disconnectIfIdle()
{
    // Closing the session would also end a transaction under way.
    if (openTables == 0 && !conn_.inTransaction()) {
        conn_.disconnect();
        ++writeStamp;
    }
}

} // namespace pg
} // namespace qb
