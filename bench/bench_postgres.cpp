// Cost of what a browse and a form ask of the PostgreSQL store: the browse list's operations (first
// fill, page down, page up, to bottom, type-ahead seek, thumb seek) through BrowseList with a
// list-control double, a form's re-read at a stored position, and a guarded update through
// GuardedUpdate; on a help-ID table of a million records over a thousand projects and on one of a
// thousand records. Beside each, raw libpq in the same process running the same prepared
// statements: the keyset page query the driver sends for a page, the read by identity of a
// re-read, and the locked read, update and commit of a guarded update.
//
// Goals: every operation at most 1.5 x raw; every browse operation on the million at most 1.2 x
// its own figure on the thousand, in every pass.
//
// What makes the figures the same from run to run:
//   - the bench and every server process serving it run on one processor (the first the bench
//     may use; pick it with taskset). A round trip is then two switches on that processor;
//     across processors it is a wake-up whose cost depends on how idle the other processor
//     is (here 15 us against 65 to 80 us, and the million's figure 0.9 to 1.2 x the thousand's
//     from one run to the next). --no-pin leaves the placement to the scheduler;
//   - both tables are measured in the same pass, round by round in turn, ours and raw in turn;
//   - autovacuum is off on the bench's tables, and each pass starts from a vacuumed table (the
//     last pass's saves leave dead rows behind); each pass has connections of its own;
//   - the plan of a page is shown, so that a plan that changes is seen.
// Each figure is the median of the passes (each the median of seven rounds); the spread between
// passes is shown beside it.
//
// Usage: bench_postgres [--passes N] [--no-pin] CONNINFO [CONNINFO...]
//   Each connection string is measured in turn (say the Unix socket, then TCP to 127.0.0.1). The
//   tables are made in the schemas qb_bench_1k and qb_bench_1m of that database and kept for later
//   runs. A throwaway server: bash scripts/pg_cluster.sh start /tmp/qbbench --durable.
#include "browse/browse_list.h"
#include "data/context.h"
#include "data/guarded.h"
#include "dialogs/dialogs.h"
#include "store/position.h"
#include "store/postgres/pg_schema.h"

#include "figures.h"

#include <QCoreApplication>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sched.h>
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

// Every connection the bench makes carries this name, so that its server processes can be found.
const char* const BenchApplication = "qb_bench";

std::string asBench(const std::string& conninfo)
{
    return conninfo + " application_name=" + BenchApplication;
}

Conn connect(const std::string& conninfo)
{
    Conn c(PQconnectdb((asBench(conninfo) + " client_encoding=UTF8").c_str()));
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

// Autovacuum never runs in the middle of a measurement: the bench vacuums the tables itself before
// each pass, so that every pass starts from the same state (no dead rows of the last pass's
// saves, the visibility map set, the statistics of the fixture).
bool settle(const std::string& conninfo, const Shape& shape)
{
    Conn c = connect(withSchema(conninfo, shape.schema));
    return c && run(c.get(), "ALTER TABLE helpids SET (autovacuum_enabled = false)") &&
           run(c.get(), "VACUUM (ANALYZE) helpids");
}

bool vacuum(const std::string& conninfo, const Shape& shape)
{
    Conn c = connect(withSchema(conninfo, shape.schema));
    return c && run(c.get(), "VACUUM helpids");
}

// The table as the driver makes it, filled in one statement with its indexes made afterwards.
bool generate(const std::string& conninfo, const Shape& shape)
{
    Conn admin = connect(conninfo);
    if (!admin)
        return false;
    const std::int64_t want = std::int64_t(shape.projects) * shape.perProject;
    if (count(admin.get(), shape.schema) == want)
        return settle(conninfo, shape);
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
    return run(c.get(), drop) && run(c.get(), fill) && run(c.get(), create) && settle(conninfo, shape) &&
           count(c.get(), shape.schema) == want;
}

// The list control double: a fixed page size, everything else recorded and dropped.
class Control final : public ListControl {
public:
    int pageSize() const override { return PageRows; }
    int highlighted() const override { return highlight_; }
    void highlight(int row) override { highlight_ = row; }
    void setRows(const std::vector<std::vector<Text>>& shown) override { rows_ = int(shown.size()); }
    // As the window's control does: the rows are read where they are.
    void showRows(const ShownRows& shown) override { rows_ = int(shown.size()); }
    void setEnabled(bool) override {}
    void setThumb(int) override {}
    void setWaitCursor(bool) override {}
    void postNewSelection() override {}
    int rows() const { return rows_; }

private:
    int highlight_ = 1;
    int rows_ = 0;
};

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

// ---- where the processes run

// Pins the bench (and the threads it starts later) to the first processor it may use; -1 when
// it cannot.
int pinSelf()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
    }
    return -1;
}

// Pins the server processes of the bench's connections to `cpu`: they are found by the name the
// connections carry, and only a local server's processes can be pinned. Returns how many were,
// or -1 when one could not be (a remote server, another user's processes).
int pinServer(PGconn* c, int cpu)
{
    const std::string sql =
        std::string("SELECT pid FROM pg_stat_activity WHERE application_name = '") + BenchApplication + "'";
    Result r(PQexec(c, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    int pinned = 0;
    for (int t = 0; t < PQntuples(r.get()); ++t) {
        const int pid = std::atoi(PQgetvalue(r.get(), t, 0));
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "postgres" || sched_setaffinity(pid, sizeof set, &set) != 0)
            return -1;
        ++pinned;
    }
    return pinned;
}

// The plan the server uses for the raw page query, its nodes in one line.
std::string pagePlan(PGconn* c, const std::string& project)
{
    const std::string key = keyText(fromUtf8(project)), from = keyText(fromUtf8(helpId(0)));
    const char* values[] = {key.c_str(), from.c_str()};
    // Past the first five runs the server may settle on a generic plan: ask after those.
    for (int i = 0; i < 6; ++i)
        Result(PQexecPrepared(c, "raw_page", 2, values, nullptr, nullptr, 0));
    Result r(PQexec(c, ("EXPLAIN (COSTS OFF) EXECUTE raw_page('" + key + "', '" + from + "')").c_str()));
    std::string plan;
    for (int t = 0; t < PQntuples(r.get()); ++t) {
        std::string line = PQgetvalue(r.get(), t, 0);
        line.erase(0, line.find_first_not_of(" ->"));
        if (line.find(':') != std::string::npos)
            continue; // a condition, not a node
        plan += (plan.empty() ? "" : " > ") + line;
    }
    return plan;
}

// ---- one table's lists, forms and raw statements

// One operation as measured: an untimed step that sets it up, then calls of ours and of raw libpq.
struct Operation {
    const char* name;
    int calls; // a round's calls
    bool browse;
    std::function<void()> prepare;
    std::function<void(int)> ours, raw;
};

class ShapeBench {
public:
    ShapeBench(const std::string& conninfo, const Shape& shape)
        : where_(withSchema(conninfo, shape.schema)), project_(projectName(shape.projects / 2)), raw_(connect(where_)),
          station_(postgresServer(asBench(where_))), ctx_(station_), use_(ctx_, {TableId::Helpids}),
          list_(ctx_, listParams(), control_)
    {
        if (raw_)
            page_ = rawPage(raw_.get(), shape, project_);
        ctx_.set({TableId::Projects, PRJ::PROJECTNAME}, fromUtf8(project_));
    }

    bool connected() const { return raw_ != nullptr; }
    PGconn* raw() const { return raw_.get(); }
    const std::string& project() const { return project_; }
    std::uint64_t requests() const { return station_.requestsSent(); }
    // Operations that left a page short of full, failed re-reads and refused saves: the figures
    // would then measure nothing.
    int faults() const { return faults_; }

    std::vector<Operation> operations()
    {
        std::vector<Operation> ops;
        auto browse = [&](const char* name, std::function<void()> prepare, std::function<void(int)> ours,
                          std::function<void(int)> raw = nullptr) {
            ops.push_back({name, 250, true, std::move(prepare), std::move(ours),
                           raw ? std::move(raw) : [this](int i) { page_(i); }});
        };
        browse("first fill", nullptr, [this](int) {
            list_.clearPage();
            list_.quickScanPair();
            list_.reloadPage();
            control_.highlight(1);
            list_.loadBufferFromRow(1);
            selected();
        });
        browse("page down", nullptr, [this](int) {
            list_.pageDown();
            selected();
            if (list_.rowsToRead() != 0)
                list_.toTop();
        });
        browse(
            "page up", [this] { list_.toBottom(); },
            [this](int) {
                list_.pageUp();
                selected();
                if (list_.rowsToRead() != 0)
                    list_.toBottom();
            });
        browse("to bottom", nullptr, [this](int i) {
            if (i % 2)
                list_.toTop();
            else
                list_.toBottom();
            selected();
        });
        browse("type-ahead seek", nullptr, [this](int i) {
            list_.typeAhead(U'A' + char32_t((i * 5) % 26));
            selected();
        });
        browse("thumb seek", nullptr, [this](int i) {
            list_.thumbReleased(2 + (i * 13) % 97);
            selected();
        });
        // A form's re-read of the record a row of the page stands for, by its stored position.
        browse(
            "re-read at position",
            [this] {
                positions_.clear();
                rowIds_.clear();
                for (const auto& row : list_.page()) {
                    positions_.push_back(list_.rowPosition(row));
                    ctx_.reget(TableId::Helpids, list_.rowPosition(row));
                    rowIds_.push_back(ctx_.cursor(TableId::Helpids).current);
                }
                byId_ = rawById(raw_.get(), rowIds_);
            },
            [this](int i) {
                if (ctx_.reget(TableId::Helpids, positions_[size_t(i) % positions_.size()]) != 0)
                    ++faults_;
            },
            [this](int i) { byId_(i); });
        // A form's save: the record as the form took it over, re-read, compared, written,
        // committed. Each of the records saved in turn has a form of its own (a context), as a
        // user's forms do; the raw statements write the records of the page after, so that
        // neither side's writes make the other's saves refused (and so cheaper).
        ops.push_back({"guarded update", 100, false, [this] { prepareSaves(); },
                       [this](int i) {
                           const size_t k = size_t(i) % forms_.size();
                           Context& form = *forms_[k];
                           form.rec(TableId::Helpids) = saved_[k];
                           form.set({TableId::Helpids, HEL::PROCEDURENAME}, fromUtf8("Edited " + std::to_string(i)));
                           if (GuardedUpdate(form, TableId::Helpids, saved_[k]) == 0)
                               saved_[k] = form.rec(TableId::Helpids);
                           else
                               ++faults_;
                       },
                       [this](int i) { update_(i); }});
        return ops;
    }

private:
    static ListParams listParams()
    {
        ListParams p;
        p.table = TableId::Helpids;
        p.key = HEL::HELPPROJECTKEY;
        p.rowFields = {{TableId::Helpids, HEL::HELPIDS},
                       {TableId::Helpids, HEL::PROCEDURENAME},
                       {TableId::Helpids, HEL::PROJECTNAME}};
        p.shownFields = 2;
        p.rangeField = FieldRef{TableId::Helpids, HEL::PROJECTNAME};
        p.locateField = {TableId::Helpids, HEL::HELPIDS};
        p.thumb = ThumbMode::Distribution;
        return p;
    }

    void selected()
    {
        list_.newSelection();
        if (control_.rows() != PageRows)
            ++faults_;
        sink = sink + control_.rows();
    }

    void prepareSaves()
    {
        forms_.clear();
        saved_.clear();
        std::vector<std::int64_t> ids;
        list_.toTop();
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < PageRows; ++i) {
                Context& form = side == 0 ? *forms_.emplace_back(std::make_unique<Context>(station_)) : ctx_;
                form.reget(TableId::Helpids, list_.rowPosition(list_.page()[size_t(i)]));
                if (side == 0)
                    saved_.push_back(form.rec(TableId::Helpids));
                else
                    ids.push_back(form.cursor(TableId::Helpids).current);
            }
            list_.pageDown();
        }
        update_ = rawUpdate(raw_.get(), ids);
    }

    std::string where_, project_;
    Conn raw_;
    Station station_;
    Context ctx_;
    TableUse use_;
    Control control_;
    BrowseList list_;
    std::function<void(int)> page_, byId_, update_;
    std::vector<Position> positions_;
    std::vector<std::int64_t> rowIds_;
    std::vector<std::unique_ptr<Context>> forms_;
    std::vector<RecordBuffer> saved_;
    int faults_ = 0;
};

// ---- timing

struct Figure {
    double ours = 0, raw = 0; // microseconds per call
    double requests = 0;      // round trips per call of ours
};

// One operation on every table: after a warm-up, seven rounds of its calls, ours and raw in turn
// and the tables in turn; each the median of its rounds.
std::vector<Figure> timeOperation(std::vector<ShapeBench*>& benches, std::vector<Operation>& ops)
{
    const size_t shapes = ops.size();
    const int n = ops[0].calls;
    auto block = [n](const std::function<void(int)>& op, int round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            op(round * n + i);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
    };
    for (size_t s = 0; s < shapes; ++s) {
        if (ops[s].prepare)
            ops[s].prepare();
        for (int i = 0; i < n / 10 + 1; ++i) {
            ops[s].ours(i);
            ops[s].raw(i);
        }
    }
    std::vector<std::vector<double>> ours(shapes), raw(shapes);
    std::vector<std::uint64_t> requests(shapes, 0);
    for (int round = 1; round <= 7; ++round) {
        for (size_t s = 0; s < shapes; ++s) {
            const auto before = benches[s]->requests();
            if (round % 2) {
                ours[s].push_back(block(ops[s].ours, round));
                requests[s] += benches[s]->requests() - before;
                raw[s].push_back(block(ops[s].raw, round));
            } else {
                raw[s].push_back(block(ops[s].raw, round));
                const auto mid = benches[s]->requests();
                ours[s].push_back(block(ops[s].ours, round));
                requests[s] += benches[s]->requests() - mid;
            }
        }
    }
    std::vector<Figure> out;
    for (size_t s = 0; s < shapes; ++s)
        out.push_back({bench::median(ours[s]), bench::median(raw[s]), double(requests[s]) / (7.0 * n)});
    return out;
}

struct PassFigures {
    std::vector<const char*> names;
    std::vector<bool> browse;
    std::vector<std::vector<Figure>> ops; // per operation, per table
    bool broken = false;
};

// One pass: vacuumed tables, connections of its own, every operation on both tables.
PassFigures measurePass(const std::string& conninfo, const Shape (&shapes)[2], int cpu, bool first)
{
    PassFigures f;
    for (const Shape& s : shapes)
        if (!vacuum(conninfo, s))
            f.broken = true;
    std::vector<std::unique_ptr<ShapeBench>> owned;
    std::vector<ShapeBench*> benches;
    for (const Shape& s : shapes) {
        owned.push_back(std::make_unique<ShapeBench>(conninfo, s));
        if (!owned.back()->connected()) {
            f.broken = true;
            return f;
        }
        benches.push_back(owned.back().get());
    }
    if (cpu >= 0) {
        const int pinned = pinServer(benches[0]->raw(), cpu);
        if (first)
            std::printf(pinned > 0 ? "bench and its %d server processes on processor %d\n"
                                   : "the server processes could not be pinned (%d): the figures depend on where "
                                     "the scheduler puts them\n",
                        pinned, cpu);
    }
    if (first)
        for (size_t s = 0; s < benches.size(); ++s)
            std::printf("plan of a page, %s records: %s\n", shapes[s].label,
                        pagePlan(benches[s]->raw(), benches[s]->project()).c_str());
    std::vector<std::vector<Operation>> ops;
    for (auto* b : benches)
        ops.push_back(b->operations());
    for (size_t k = 0; k < ops[0].size(); ++k) {
        std::vector<Operation> one{ops[0][k], ops[1][k]};
        f.names.push_back(ops[0][k].name);
        f.browse.push_back(ops[0][k].browse);
        f.ops.push_back(timeOperation(benches, one));
    }
    for (size_t s = 0; s < benches.size(); ++s)
        if (benches[s]->faults()) {
            std::fprintf(stderr, "%s records: %d operations left a page short, failed or were refused\n",
                         shapes[s].label, benches[s]->faults());
            f.broken = true;
        }
    return f;
}

std::string transport(const std::string& conninfo)
{
    const auto h = conninfo.find("host=");
    return h != std::string::npos && conninfo.compare(h + 5, 1, "/") != 0 ? "TCP" : "socket";
}

} // namespace

int main(int argc, char** argv)
{
    bool pin = true;
    int passes = 5;
    std::vector<std::string> targets;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-pin") == 0)
            pin = false;
        else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc)
            passes = std::max(1, std::atoi(argv[++i]));
        else
            targets.emplace_back(argv[i]);
    }
    if (targets.empty()) {
        std::fprintf(stderr, "usage: bench_postgres [--passes N] [--no-pin] CONNINFO [CONNINFO...]\n");
        return 2;
    }
    const int cpu = pin ? pinSelf() : -1;
    QCoreApplication app(argc, argv);
    PrintingDialogs dialogs;
    setDialogs(&dialogs);
    const Shape shapes[2] = {{"1k", "qb_bench_1k", 1, 1000}, {"1M", "qb_bench_1m", 1000, 1000}};
    bool met = true;
    for (const std::string& conninfo : targets) {
        std::printf("\n== %s\n", shownLocation(postgresServer(conninfo)).c_str());
        for (const Shape& s : shapes) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!generate(conninfo, s)) {
                std::fprintf(stderr, "could not generate %s\n", s.label);
                return 2;
            }
            std::printf("%s records ready (%.1f s)\n", s.label,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::vector<PassFigures> all;
        bool broken = false;
        for (int pass = 0; pass < passes; ++pass) {
            all.push_back(measurePass(conninfo, shapes, cpu, pass == 0));
            broken = broken || all.back().broken;
            if (all.back().ops.empty())
                return 2;
        }
        const PassFigures& p0 = all[0];
        const std::string where = transport(conninfo);
        std::printf("\nmicroseconds per operation, %d-row page, median of %d passes (lowest..highest pass)\n\n",
                    PageRows, passes);
        std::printf("%-20s %8s %8s %8s %8s %7s %7s %7s %13s %8s\n", "operation", "1k", "1M", "raw 1k", "raw 1M",
                    "1k/raw", "1M/raw", "1M/1k", "1M/1k spread", "requests");
        // Per operation: ours and raw on both tables, medians of the passes, and the million's
        // growth over the thousand in each pass.
        struct Row {
            double ours[2], raw[2];
            std::vector<double> growth;
        };
        std::vector<Row> rows;
        for (size_t k = 0; k < p0.ops.size(); ++k) {
            Row row{};
            for (int s = 0; s < 2; ++s) {
                std::vector<double> ours, raw;
                for (const PassFigures& f : all) {
                    ours.push_back(f.ops[k][size_t(s)].ours);
                    raw.push_back(f.ops[k][size_t(s)].raw);
                }
                row.ours[s] = bench::median(ours);
                row.raw[s] = bench::median(raw);
            }
            for (const PassFigures& f : all)
                row.growth.push_back(f.ops[k][1].ours / f.ops[k][0].ours);
            rows.push_back(row);
            std::printf("%-20s %8.1f %8.1f %8.1f %8.1f %7.2f %7.2f %7.2f %6.2f..%-5.2f %8.2f\n", p0.names[k],
                        row.ours[0], row.ours[1], row.raw[0], row.raw[1], row.ours[0] / row.raw[0],
                        row.ours[1] / row.raw[1], row.ours[1] / row.ours[0], bench::lowest(row.growth),
                        bench::highest(row.growth), p0.ops[k][1].requests);
        }
        std::printf("\n");
        bool ok = !broken;
        for (size_t k = 0; k < rows.size(); ++k) {
            const Row& row = rows[k];
            const std::string name = std::string("postgres ") + p0.names[k] + " (" + where + "), ";
            ok = bench::atMost(name + "1k records", "raw libpq, 1k", row.ours[0], row.raw[0], "us", 1.5) && ok;
            ok = bench::atMost(name + "1M records", "raw libpq, 1M", row.ours[1], row.raw[1], "us", 1.5) && ok;
            if (p0.browse[k]) {
                // Stable: the million within its goal in every pass, not only in the median.
                const bool stable = bench::highest(row.growth) <= 1.2;
                bench::printFigure(name + "1M/1k records", "ours on 1k records", bench::value(row.ours[1], "us"),
                                   bench::value(row.ours[0], "us"), row.ours[1] / row.ours[0], "<= 1.20 in every pass",
                                   stable);
                ok = ok && stable;
            }
        }
        std::printf("\n%s\n", ok ? "all goals met" : "some goals missed");
        met = met && ok;
    }
    return met ? 0 : 1;
}
