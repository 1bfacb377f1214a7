// Cost of what a browse and a form ask of the PostgreSQL store: the browse list's operations (first
// fill, page down, page up, to bottom, type-ahead seek, thumb seek) through BrowseList with a
// list-control double, a form's re-read at a stored position, and a guarded update through
// GuardedUpdate; on a help-ID table of a million
// records over a thousand projects and on one of a thousand records. Beside each, raw libpq in the
// same process running the same prepared statements: the keyset page query the driver sends for a
// page, the read by identity of a re-read, and the locked read, update and commit of a guarded
// update.
//
// Targets: every browse operation at most 1.5 x the raw page query and at most 1.5 x its own figure
// on the thousand-record table; the guarded update at most 1.5 x raw.
//
// Usage: bench_postgres CONNINFO [CONNINFO...]
//   Each connection string is measured in turn (say the Unix socket, then TCP to 127.0.0.1). The
//   tables are made in the schemas qb_bench_1k and qb_bench_1m of that database and kept for later
//   runs. A throwaway server: bash scripts/pg_cluster.sh start /tmp/qbbench --durable.
#include "browse/browse_list.h"
#include "data/context.h"
#include "data/guarded.h"
#include "dialogs/dialogs.h"
#include "store/position.h"
#include "store/postgres/pg_schema.h"

#include <QCoreApplication>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qb;

namespace {

constexpr int PageRows = 20;
constexpr int AheadRows = 24; // the driver's read-ahead batch: one page and its step

struct Shape {
    const char* label;
    const char* schema;
    int projects;
    int perProject;
};

std::string projectName(int p)
{
    char b[32];
    std::snprintf(b, sizeof b, "Project%04d", p);
    return b;
}

// Help IDs spread over the alphabet, so that typed letters and thumb prefixes land everywhere.
std::string helpIdSql()
{
    return "chr(65 + (i * 7) % 26) || chr(65 + (i / 26) % 26) || '_ID' || lpad(i::text, 5, '0')";
}
std::string helpId(int i)
{
    char b[32];
    std::snprintf(b, sizeof b, "%c%c_ID%05d", 'A' + (i * 7) % 26, 'A' + (i / 26) % 26, i);
    return b;
}

struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

std::string withSchema(const std::string& conninfo, const char* schema)
{
    return conninfo + " options='-csearch_path=" + schema + "'";
}

Conn connect(const std::string& conninfo)
{
    Conn c(PQconnectdb((conninfo + " client_encoding=UTF8").c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK) {
        std::fprintf(stderr, "connect: %s", PQerrorMessage(c.get()));
        return nullptr;
    }
    PQsetNoticeProcessor(
        c.get(), [](void*, const char*) {}, nullptr);
    return c;
}

bool run(PGconn* c, const std::string& sql)
{
    Result r(PQexec(c, sql.c_str()));
    const auto st = PQresultStatus(r.get());
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        return true;
    std::fprintf(stderr, "%s\n  %s", sql.substr(0, 200).c_str(), PQerrorMessage(c));
    return false;
}

std::int64_t count(PGconn* c, const char* schema)
{
    Result r(PQexec(c, (std::string("SELECT count(*) FROM ") + schema + ".helpids").c_str()));
    return PQresultStatus(r.get()) == PGRES_TUPLES_OK ? std::stoll(PQgetvalue(r.get(), 0, 0)) : -1;
}

// The table as the driver makes it, filled in one statement with its indexes made afterwards,
// vacuumed and analysed as a server does over time.
bool generate(const std::string& conninfo, const Shape& shape)
{
    Conn admin = connect(conninfo);
    if (!admin)
        return false;
    const std::int64_t want = std::int64_t(shape.projects) * shape.perProject;
    if (count(admin.get(), shape.schema) == want)
        return true;
    if (!run(admin.get(),
             std::string("DROP SCHEMA IF EXISTS ") + shape.schema + " CASCADE; CREATE SCHEMA " + shape.schema))
        return false;
    {
        auto db = openDatabase(postgresServer(withSchema(conninfo, shape.schema)));
        TableError err;
        if (db->table(tableDef(TableId::Helpids)).create(err) != 0) {
            std::fprintf(stderr, "create: %s\n", err.text.c_str());
            return false;
        }
    }
    Conn c = connect(withSchema(conninfo, shape.schema));
    const pg::Schema schema(tableDef(TableId::Helpids));
    std::string drop;
    for (const auto& ix : schema.indexes())
        drop += "DROP INDEX " + ix.name + "; ";
    // The values are ASCII: upper() in byte order folds them as the program does.
    const std::string fill = "INSERT INTO helpids (helpids, projectname, procedurename, k_helpids, k_projectname) "
                             "SELECT h, p, 'Procedure', upper(h), upper(p) FROM (SELECT 'Project' || lpad(pr::text, "
                             "4, '0') AS p, " +
                             helpIdSql() + " AS h FROM generate_series(0, " + std::to_string(shape.projects - 1) +
                             ") AS pr, generate_series(0, " + std::to_string(shape.perProject - 1) + ") AS i) AS g";
    std::string create;
    for (const auto& ix : schema.indexes())
        create += ix.sql + "; ";
    return run(c.get(), drop) && run(c.get(), fill) && run(c.get(), create) &&
           run(c.get(), "VACUUM (ANALYZE) helpids") && count(c.get(), shape.schema) == want;
}

// The list control double: a fixed page size, everything else recorded and dropped.
class Control final : public ListControl {
public:
    int pageSize() const override { return PageRows; }
    int highlighted() const override { return highlight_; }
    void highlight(int row) override { highlight_ = row; }
    void setRows(const std::vector<std::vector<Text>>& shown) override { rows_ = int(shown.size()); }
    void setEnabled(bool) override {}
    void setThumb(int) override {}
    void setWaitCursor(bool) override {}
    void postNewSelection() override {}
    int rows() const { return rows_; }

private:
    int highlight_ = 1;
    int rows_ = 0;
};

// Microseconds per call of an operation and of its raw counterpart: the best of fifteen rounds of
// `n` calls each, the two taking turns after a warm-up, so that other work on the machine disturbs
// them alike.
std::pair<double, double> timePair(int n, const std::function<void(int)>& mine, const std::function<void(int)>& raw)
{
    for (int i = 0; i < n / 10 + 1; ++i) {
        mine(i);
        raw(i);
    }
    auto once = [n](const std::function<void(int)>& op, int round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            op(round * n + i);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
    };
    double a = 1e300, b = 1e300;
    for (int round = 0; round < 15; ++round) {
        a = std::min(a, once(mine, round));
        b = std::min(b, once(raw, round));
    }
    return {a, b};
}

volatile int sink = 0;

// Nothing here should ask anything; if it does, say so.
class PrintingDialogs final : public Dialogs {
public:
    int message(const MessageRequest& r) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(r.title), qPrintable(r.text));
        return AnswerOk;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override { return {}; }
    [[noreturn]] void halt(const QString& text) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::exit(1);
    }
    void notice(const QString&, const QString&) override {}
};

struct Op {
    const char* name;
    double mine, raw;    // microseconds per call
    double requests = 0; // round trips per call of the store's operation
};
struct Figures {
    bool broken = false;
    std::vector<Op> ops; // the browse operations, then the guarded update
};

// Raw libpq: the driver's statement for the page after a position, prepared once, its rows
// copied out as the driver copies them.
std::function<void(int)> rawPage(PGconn* c, const Shape& shape, const std::string& project)
{
    const pg::Schema schema(tableDef(TableId::Helpids));
    const auto cols = schema.orderColumns(HEL::HELPPROJECTKEY);
    std::string row, order;
    for (size_t i = 0; i < cols.size(); ++i) {
        row += (i ? ", " : "") + cols[i];
        order += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    const std::string sql = "SELECT " + schema.selectList() + " FROM " + schema.table + " WHERE (" + row + ") > (" +
                            order + ") ORDER BY " + row + " LIMIT " + std::to_string(AheadRows);
    Result prep(PQprepare(c, "raw_page", sql.c_str(), 0, nullptr));
    if (PQresultStatus(prep.get()) != PGRES_COMMAND_OK)
        std::fprintf(stderr, "raw prepare: %s", PQerrorMessage(c));
    const std::string prjKey = keyText(fromUtf8(project));
    auto out = std::make_shared<std::vector<std::string>>(8);
    const int perProject = shape.perProject;
    return [c, prjKey, out, perProject](int i) {
        const std::string from = keyText(fromUtf8(helpId((i * 37) % (perProject - AheadRows))));
        const char* values[] = {prjKey.c_str(), from.c_str()};
        Result r(PQexecPrepared(c, "raw_page", 2, values, nullptr, nullptr, 0));
        const int n = PQntuples(r.get());
        for (int t = 0; t < n; ++t)
            for (int k = 0; k < PQnfields(r.get()); ++k)
                (*out)[size_t(k)].assign(PQgetvalue(r.get(), t, k), size_t(PQgetlength(r.get(), t, k)));
        sink = sink + n;
    };
}

// Raw libpq: the driver's statement for a record by its identity, as a re-read at a stored
// position sends it.
std::function<void(int)> rawById(PGconn* c, const std::vector<std::int64_t>& ids)
{
    const pg::Schema schema(tableDef(TableId::Helpids));
    const std::string sql = "SELECT " + schema.selectList() + " FROM " + schema.table + " WHERE \"id\" = $1";
    Result prep(PQprepare(c, "raw_by_id", sql.c_str(), 0, nullptr));
    if (PQresultStatus(prep.get()) != PGRES_COMMAND_OK)
        std::fprintf(stderr, "raw prepare: %s", PQerrorMessage(c));
    auto out = std::make_shared<std::vector<std::string>>(8);
    return [c, ids, out](int i) {
        const std::string id = std::to_string(ids[size_t(i) % ids.size()]);
        const char* values[] = {id.c_str()};
        Result r(PQexecPrepared(c, "raw_by_id", 1, values, nullptr, nullptr, 0));
        for (int t = 0; t < PQntuples(r.get()); ++t)
            for (int k = 0; k < PQnfields(r.get()); ++k)
                (*out)[size_t(k)].assign(PQgetvalue(r.get(), t, k), size_t(PQgetlength(r.get(), t, k)));
        sink = sink + PQntuples(r.get());
    };
}

// Raw libpq: a guarded update's statements, prepared once: the locked read, the write, the commit.
std::function<void(int)> rawUpdate(PGconn* c, const std::vector<std::int64_t>& ids)
{
    const pg::Schema schema(tableDef(TableId::Helpids));
    const std::string select =
        "SELECT " + schema.selectList() + " FROM " + schema.table + " WHERE \"id\" = $1 FOR UPDATE";
    const std::string update =
        "UPDATE " + schema.table +
        " SET \"helpids\" = $1, \"projectname\" = $2, \"procedurename\" = $3, \"k_helpids\" = $4, "
        "\"k_projectname\" = $5 WHERE \"id\" = $6";
    Result a(PQprepare(c, "raw_lock", select.c_str(), 0, nullptr));
    Result b(PQprepare(c, "raw_update", update.c_str(), 0, nullptr));
    auto out = std::make_shared<std::vector<std::string>>(8);
    return [c, ids, out](int i) {
        const std::string id = std::to_string(ids[size_t(i) % ids.size()]);
        Result begin(PQexec(c, "BEGIN"));
        const char* v1[] = {id.c_str()};
        Result r(PQexecPrepared(c, "raw_lock", 1, v1, nullptr, nullptr, 0));
        for (int k = 0; k < PQnfields(r.get()); ++k)
            (*out)[size_t(k)].assign(PQgetvalue(r.get(), 0, k), size_t(PQgetlength(r.get(), 0, k)));
        const std::string proc = "Raw " + std::to_string(i);
        const auto& o = *out;
        const char* v2[] = {o[1].c_str(), o[2].c_str(), proc.c_str(), o[4].c_str(), o[5].c_str(), id.c_str()};
        Result u(PQexecPrepared(c, "raw_update", 6, v2, nullptr, nullptr, 0));
        Result commit(PQexec(c, "COMMIT"));
        sink = sink + PQntuples(r.get());
    };
}

Figures measure(const std::string& conninfo, const Shape& shape)
{
    Figures f;
    const std::string where = withSchema(conninfo, shape.schema);
    const std::string project = projectName(shape.projects / 2);
    Conn raw = connect(where);
    if (!raw) {
        f.broken = true;
        return f;
    }
    const auto page = rawPage(raw.get(), shape, project);

    Station station(postgresServer(where));
    Context ctx(station);
    TableUse use(ctx, {TableId::Helpids});
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromUtf8(project));

    ListParams p;
    p.table = TableId::Helpids;
    p.key = HEL::HELPPROJECTKEY;
    p.rowFields = {
        {TableId::Helpids, HEL::HELPIDS}, {TableId::Helpids, HEL::PROCEDURENAME}, {TableId::Helpids, HEL::PROJECTNAME}};
    p.shownFields = 2;
    p.rangeField = FieldRef{TableId::Helpids, HEL::PROJECTNAME};
    p.locateField = {TableId::Helpids, HEL::HELPIDS};
    p.thumb = ThumbMode::Distribution;
    Control control;
    BrowseList list(ctx, p, control);

    // Every operation here must leave a full page; a short one means the figures measure nothing.
    int shortPages = 0;
    auto add = [&](const char* name, const std::function<void(int)>& op,
                   const std::function<void(int)>& against = nullptr) {
        const auto [mine, rawTime] = timePair(250, op, against ? against : page);
        const auto before = station.requestsSent();
        for (int i = 0; i < 100; ++i)
            op(i);
        f.ops.push_back({name, mine, rawTime, double(station.requestsSent() - before) / 100});
    };
    auto selected = [&] {
        list.newSelection();
        if (control.rows() != PageRows)
            ++shortPages;
        sink = sink + control.rows();
    };
    add("first fill", ([&](int) {
            list.clearPage();
            list.quickScanPair();
            list.reloadPage();
            control.highlight(1);
            list.loadBufferFromRow(1);
            selected();
        }));
    add("page down", ([&](int) {
            list.pageDown();
            selected();
            if (list.rowsToRead() != 0)
                list.toTop();
        }));
    list.toBottom();
    add("page up", ([&](int) {
            list.pageUp();
            selected();
            if (list.rowsToRead() != 0)
                list.toBottom();
        }));
    add("to bottom", ([&](int i) {
            if (i % 2)
                list.toTop();
            else
                list.toBottom();
            selected();
        }));
    add("type-ahead seek", ([&](int i) {
            list.typeAhead(U'A' + char32_t((i * 5) % 26));
            selected();
        }));
    add("thumb seek", ([&](int i) {
            list.thumbReleased(2 + (i * 13) % 97);
            selected();
        }));
    // A form's re-read of the record a row of the page stands for, by its stored position.
    std::vector<Position> positions;
    std::vector<std::int64_t> rowIds;
    for (const auto& row : list.page()) {
        positions.push_back(row.position);
        ctx.reget(TableId::Helpids, row.position);
        rowIds.push_back(ctx.cursor(TableId::Helpids).current);
    }
    add("re-read at position", ([&](int i) {
            if (ctx.reget(TableId::Helpids, positions[size_t(i) % positions.size()]) != 0)
                ++shortPages;
        }),
        rawById(raw.get(), rowIds));
    if (shortPages != 0) {
        std::fprintf(stderr, "%s: %d operations left a page that was not full\n", shape.label, shortPages);
        f.broken = true;
    }

    // A form's save: the record as the form took it over, re-read, compared, written, committed.
    // Each of the records saved in turn has a form of its own (a context), as a user's forms do;
    // the raw statements write the records of the page after, so that neither side's writes make
    // the other's saves refused (and so cheaper).
    std::vector<std::unique_ptr<Context>> forms;
    std::vector<RecordBuffer> saved;
    std::vector<std::int64_t> ids;
    list.toTop();
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < PageRows; ++i) {
            Context& form = side == 0 ? *forms.emplace_back(std::make_unique<Context>(station)) : ctx;
            form.reget(TableId::Helpids, list.page()[size_t(i)].position);
            if (side == 0)
                saved.push_back(form.rec(TableId::Helpids));
            else
                ids.push_back(form.cursor(TableId::Helpids).current);
        }
        list.pageDown();
    }
    int refused = 0;
    const auto update = [&](int i) {
        const size_t k = size_t(i) % forms.size();
        Context& form = *forms[k];
        form.rec(TableId::Helpids) = saved[k];
        form.set({TableId::Helpids, HEL::PROCEDURENAME}, fromUtf8("Edited " + std::to_string(i)));
        if (GuardedUpdate(form, TableId::Helpids, saved[k]) == 0)
            saved[k] = form.rec(TableId::Helpids);
        else
            ++refused;
    };
    const auto [mine, rawTime] = timePair(300, update, rawUpdate(raw.get(), ids));
    const auto before = station.requestsSent();
    for (int i = 0; i < 20; ++i)
        update(i);
    f.ops.push_back({"guarded update", mine, rawTime, double(station.requestsSent() - before) / 20});
    if (refused) {
        std::fprintf(stderr, "%s: %d saves refused\n", shape.label, refused);
        f.broken = true;
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PrintingDialogs dialogs;
    setDialogs(&dialogs);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_postgres CONNINFO [CONNINFO...]\n");
        return 2;
    }
    const Shape shapes[] = {{"1,000 records", "qb_bench_1k", 1, 1000},
                            {"1,000,000 records", "qb_bench_1m", 1000, 1000}};
    bool met = true;
    for (int a = 1; a < argc; ++a) {
        const std::string conninfo = argv[a];
        std::printf("\n== %s\n", shownLocation(postgresServer(conninfo)).c_str());
        for (const Shape& s : shapes) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!generate(conninfo, s)) {
                std::fprintf(stderr, "could not generate %s\n", s.label);
                return 2;
            }
            std::printf("%s ready (%.1f s)\n", s.label,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        // Three passes over both shapes, keeping the best figure of each.
        std::vector<Figures> all(2);
        for (int pass = 0; pass < 3; ++pass)
            for (size_t k = 0; k < 2; ++k) {
                Figures f = measure(conninfo, shapes[k]);
                if (pass == 0) {
                    all[k] = f;
                    continue;
                }
                all[k].broken = all[k].broken || f.broken;
                for (size_t i = 0; i < f.ops.size(); ++i) {
                    all[k].ops[i].mine = std::min(all[k].ops[i].mine, f.ops[i].mine);
                    all[k].ops[i].raw = std::min(all[k].ops[i].raw, f.ops[i].raw);
                }
            }
        const Figures& small = all[0];
        const Figures& big = all[1];
        std::printf("\nmicroseconds per operation, %d-row page; targets: <= 1.5 x raw, 1M <= 1.5 x 1k (the guarded "
                    "update: <= 1.5 x raw)\n\n",
                    PageRows);
        std::printf("%-18s %10s %10s %10s %10s %8s %8s %8s %9s\n", "operation", "1k", "1M", "raw 1k", "raw 1M",
                    "1k/raw", "1M/raw", "1M/1k", "requests");
        bool ok = !small.broken && !big.broken;
        for (size_t i = 0; i < big.ops.size(); ++i) {
            const Op& s = small.ops[i];
            const Op& b = big.ops[i];
            const bool browse = i + 1 < big.ops.size();
            const bool good = b.mine <= 1.5 * b.raw && s.mine <= 1.5 * s.raw && (!browse || b.mine <= 1.5 * s.mine);
            ok = ok && good;
            std::printf("%-18s %10.1f %10.1f %10.1f %10.1f %8.2f %8.2f %8.2f %9.2f %s\n", b.name, s.mine, b.mine, s.raw,
                        b.raw, s.mine / s.raw, b.mine / b.raw, b.mine / s.mine, b.requests,
                        good ? "" : "  <- over target");
        }
        std::printf("\n%s\n", ok ? "all targets met" : "some targets missed");
        met = met && ok;
    }
    return met ? 0 : 1;
}
