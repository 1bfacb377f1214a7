// Cost of what a browse asks of the table layer, on tables of a thousand, a million and ten million
// records, each beside a raw SQLite prepared statement doing the same work, on projects drawn at
// random; and of a form's guarded save (1,000 of them a round, each with its disk sync). Ours and
// raw take turns round by round, the tables pass by pass; each figure is the median of three
// passes of seven rounds.
//
// Goals: every read at most 1.5 x its raw SQLite counterpart, the save at most 3 x; the
// million-record figures at most 1.5 x the thousand-record ones.
//
// Also the check every new connection makes of the file (whole up to 8 MiB, else its size and
// both ends of every table and key), against opening without it and with a whole check: goal,
// at most 50 ms added to opening the million-record table.
//
// Usage: bench_store [--quick] [--dir DIR | DIR]   (default /tmp)
// The generated files are kept and reused by later runs; --quick leaves out the ten million.
#include "data/context.h"
#include "data/guarded.h"
#include "dialogs/dialogs.h"
#include "store/sqlite/sqlite_schema.h"
#include "store/sqlite/sqlite_table.h"

#include "figures.h"
#include "fixtures.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace qb;

namespace {

struct Shape {
    const char* label;
    int projects;
    int perProject;
};

std::string projectName(int p)
{
    char b[32];
    std::snprintf(b, sizeof b, "Project%05d", p);
    return b;
}

std::string helpId(int i)
{
    char b[32];
    std::snprintf(b, sizeof b, "HLP_%06d", i);
    return b;
}

bool check(int rc, sqlite3* db, const char* what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// The table made by the driver, filled in one transaction with the indexes made afterwards.
bool generate(const std::string& path, const Shape& shape)
{
    const std::int64_t want = std::int64_t(shape.projects) * shape.perProject;
    const TableDef& def = tableDef(TableId::Helpids);
    if (bench::rowCount(path) == want) {
        auto db = openSqliteDatabase(path);
        TableError err;
        if (db->table(def).open(err) == 0)
            return true; // a file of an earlier run, sound
    }
    if (!bench::freshHelpIdTable(path))
        return false;
    const sqlite::Schema schema(def);
    sqlite3* db = nullptr;
    if (!check(sqlite3_open(path.c_str(), &db), db, "open"))
        return false;
    sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-1000000", nullptr, nullptr, nullptr);
    for (const auto& ix : schema.indexes())
        sqlite3_exec(db, ("DROP INDEX " + sqlite::quotedName(ix.name)).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO helpids (helpids, projectname, procedurename, k_helpids, k_projectname) "
                             "VALUES (?, ?, ?, ?, ?)",
                             -1, &ins, nullptr),
          db, "prepare");
    for (int p = 0; p < shape.projects; ++p) {
        const std::string prj = projectName(p);
        const std::string prjKey = sqlite::keyText(fromUtf8(prj));
        for (int i = 0; i < shape.perProject; ++i) {
            // Help IDs shared between projects, in mixed case, stored in no key order.
            const int n = (i * 97 + p * 131) % 100000;
            const std::string hl = i % 2 ? helpId(n) : "hlp" + helpId(n).substr(3);
            sqlite3_bind_text(ins, 1, hl.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, prj.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, "Procedure", -1, SQLITE_STATIC);
            const std::string hk = sqlite::keyText(fromUtf8(hl));
            sqlite3_bind_text(ins, 4, hk.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 5, prjKey.c_str(), -1, SQLITE_TRANSIENT);
            const int rc = sqlite3_step(ins);
            sqlite3_reset(ins);
            if (!check(rc, db, "insert"))
                return false;
        }
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    for (const auto& ix : schema.indexes())
        if (!check(sqlite3_exec(db, ix.sql.c_str(), nullptr, nullptr, nullptr), db, "index"))
            return false;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return bench::rowCount(path) == want;
}

// Microseconds per call of the driver's and the raw version of one operation: the median of
// `rounds` rounds of `n` calls each, the two taking turns after a warm-up, so that other work on
// the machine disturbs them alike.
std::pair<double, double> timePair(int n, const std::function<void(int)>& mine, const std::function<void(int)>& raw,
                                   int rounds = 7)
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
    // Each goes first every other round: the second finds what the first has just read in the
    // processor's caches.
    std::vector<double> a, b;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2) {
            b.push_back(once(raw, round));
            a.push_back(once(mine, round));
        } else {
            a.push_back(once(mine, round));
            b.push_back(once(raw, round));
        }
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

// The raw counterpart: a prepared statement whose rows are copied out as text.
struct Raw {
    sqlite3* db = nullptr;
    explicit Raw(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(db, 2000);
    }
    ~Raw() { sqlite3_close(db); }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "raw prepare: %s\n", sqlite3_errmsg(db));
        return s;
    }
    // Steps all rows, copying the fields; returns how many.
    static int drain(sqlite3_stmt* s, std::vector<std::string>& out)
    {
        int n = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 1; c <= 3; ++c)
                out[size_t(c - 1)].assign(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                          size_t(sqlite3_column_bytes(s, c)));
            ++n;
        }
        sqlite3_reset(s);
        return n;
    }
};

volatile int sinkOut = 0; // keeps the reads from being optimised away

// Nothing here should ask anything; if it does, say so and stop.
class PrintingDialogs final : public Dialogs {
public:
    int message(const MessageRequest& r) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(r.title), qPrintable(r.text));
        return AnswerOk;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override
    {
        return std::nullopt;
    }
    [[noreturn]] void halt(const QString& text) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::exit(1);
    }
    void notice(const QString&, const QString&) override {}
};

struct Figures {
    double seek, seekPlain, after, last, update;
    double rawSeek, rawAfter, rawLast, rawUpdate;
};

Figures measure(const std::string& path, const Shape& shape, int reads, int updates)
{
    Figures f{};
    Station station(path);
    Context ctx(station);
    const auto H = TableId::Helpids;
    acquireTable(ctx, H); // an open that fails ends the program with its message
    std::mt19937 rng(11);
    std::vector<int> projects(4096), items(4096);
    for (auto& p : projects)
        p = int(rng() % unsigned(shape.projects));
    for (auto& i : items)
        i = int(rng() % 100000);
    const Text high(20, char32_t(0x10FFFF));
    int sink = 0;

    Raw raw(path);
    std::vector<std::string> out(3);
    auto* seek = raw.prepare("SELECT id, helpids, projectname, procedurename FROM helpids WHERE (k_projectname, "
                             "k_helpids) >= (?, ?) ORDER BY k_projectname, k_helpids, id LIMIT 20");
    auto* after = raw.prepare("SELECT id, helpids, projectname, procedurename FROM helpids WHERE (k_projectname, "
                              "k_helpids) > (?, ?) ORDER BY k_projectname, k_helpids, id LIMIT 20");
    auto* last = raw.prepare("SELECT id, helpids, projectname, procedurename FROM helpids WHERE k_projectname = ? "
                             "ORDER BY k_projectname DESC, k_helpids DESC, id DESC LIMIT 20");
    auto* begin = raw.prepare("BEGIN IMMEDIATE");
    auto* byId = raw.prepare("SELECT id, helpids, projectname, procedurename FROM helpids WHERE id = ?");
    auto* upd = raw.prepare("UPDATE helpids SET procedurename = ? WHERE id = ?");
    auto* commit = raw.prepare("COMMIT");

    // Position at a key value within a project and read a page of 20, as a seek does.
    auto seekPage = [&](int i, bool quick) {
        ctx.clear(H);
        ctx.set({H, HEL::PROJECTNAME}, fromUtf8(projectName(projects[size_t(i) % 4096])));
        ctx.set({H, HEL::HELPIDS}, fromUtf8(helpId(items[size_t(i) % 4096])));
        ctx.setAtKey(H, HEL::HELPPROJECTKEY);
        if (quick) {
            ctx.option(H, "READAHEAD=20"); // as a list of 20 rows asks
            ctx.option(H, "QUICKSCAN=on");
        }
        for (int r = 0; r < 20 && ctx.next(H) == 0; ++r)
            ++sink;
        if (quick)
            ctx.option(H, "QUICKSCAN=off");
    };
    auto rawSeek = [&](int i) {
        const std::string p = sqlite::keyText(fromUtf8(projectName(projects[size_t(i) % 4096])));
        const std::string h = sqlite::keyText(fromUtf8(helpId(items[size_t(i) % 4096])));
        sqlite3_bind_text(seek, 1, p.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(seek, 2, h.c_str(), -1, SQLITE_TRANSIENT);
        sink += Raw::drain(seek, out);
    };
    std::tie(f.seek, f.rawSeek) = timePair(
        reads, [&](int i) { seekPage(i, true); }, rawSeek);
    f.seekPlain = timePair(
                      reads, [&](int i) { seekPage(i, false); }, rawSeek)
                      .first;

    // Stored positions of records spread over the table, as rows keep them.
    std::vector<Position> positions;
    std::vector<std::pair<std::string, std::string>> rawPositions;
    for (int i = 0; i < 256; ++i) {
        seekPage(i, false);
        positions.push_back(ctx.position(H, HEL::HELPPROJECTKEY));
        const auto parts = sqlite::decodePosition(positions.back());
        rawPositions.emplace_back(parts->values[0], parts->values[1]);
    }
    // Page down: the bottom row's own record, then the next 20, all under the hint as a list asks.
    std::tie(f.after, f.rawAfter) = timePair(
        reads,
        [&](int i) {
            ctx.option(H, "READAHEAD=21");
            ctx.option(H, "QUICKSCAN=on");
            ctx.setAtPosition(H, HEL::HELPPROJECTKEY, positions[size_t(i) % positions.size()]);
            ctx.next(H);
            for (int r = 0; r < 20 && ctx.next(H) == 0; ++r)
                ++sink;
            ctx.option(H, "QUICKSCAN=off");
        },
        [&](int i) {
            const auto& [p, h] = rawPositions[size_t(i) % rawPositions.size()];
            sqlite3_bind_text(after, 1, p.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(after, 2, h.c_str(), -1, SQLITE_STATIC);
            sink += Raw::drain(after, out);
        });
    // To the bottom of a project: from the range end, previous x 20.
    std::tie(f.last, f.rawLast) = timePair(
        reads,
        [&](int i) {
            ctx.clear(H);
            ctx.set({H, HEL::PROJECTNAME}, fromUtf8(projectName(projects[size_t(i) % 4096])));
            ctx.field(H, HEL::HELPIDS) = high;
            ctx.setAtKey(H, HEL::HELPPROJECTKEY);
            ctx.option(H, "READAHEAD=20");
            ctx.option(H, "QUICKSCAN=on");
            for (int r = 0; r < 20 && ctx.previous(H) == 0; ++r)
                ++sink;
            ctx.option(H, "QUICKSCAN=off");
        },
        [&](int i) {
            const std::string p = sqlite::keyText(fromUtf8(projectName(projects[size_t(i) % 4096])));
            sqlite3_bind_text(last, 1, p.c_str(), -1, SQLITE_TRANSIENT);
            sink += Raw::drain(last, out);
        });
    // A form's save: re-read, compare, write, commit (one disk sync).
    std::tie(f.update, f.rawUpdate) = timePair(
        updates,
        [&](int i) {
            ctx.reget(H, positions[size_t(i) % positions.size()]);
            const RecordBuffer saved = ctx.rec(H);
            ctx.set({H, HEL::PROCEDURENAME}, fromUtf8("Edited " + std::to_string(i)));
            sink += GuardedUpdate(ctx, H, saved);
        },
        [&](int i) {
            const auto parts = sqlite::decodePosition(positions[size_t(i) % positions.size()]);
            sqlite3_step(begin);
            sqlite3_reset(begin);
            sqlite3_bind_int64(byId, 1, parts->id);
            sink += Raw::drain(byId, out);
            const std::string v = "Raw " + std::to_string(i);
            sqlite3_bind_text(upd, 1, v.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(upd, 2, parts->id);
            sqlite3_step(upd);
            sqlite3_reset(upd);
            sqlite3_step(commit);
            sqlite3_reset(commit);
        },
        3);
    for (auto* s : {seek, after, last, begin, byId, upd, commit})
        sqlite3_finalize(s);
    releaseTable(ctx, H);
    sinkOut = sink;
    return f;
}

// Each figure's median over several measurements.
Figures medianOf(const std::vector<Figures>& runs)
{
    Figures m{};
    for (double Figures::*f : {&Figures::seek, &Figures::seekPlain, &Figures::after, &Figures::last, &Figures::update,
                               &Figures::rawSeek, &Figures::rawAfter, &Figures::rawLast, &Figures::rawUpdate}) {
        std::vector<double> v;
        for (const Figures& r : runs)
            v.push_back(r.*f);
        m.*f = bench::median(v);
    }
    return m;
}

// Milliseconds to open the help-ID table on a new connection and close it again: the best of
// five, after one to warm the cache.
double openMs(const std::string& path, const DatabaseOptions& options)
{
    double best = 1e300;
    for (int i = 0; i < 6; ++i) {
        auto db = openSqliteDatabase(path, options);
        KeyedTable& t = db->table(tableDef(TableId::Helpids));
        TableError err;
        const auto t0 = std::chrono::steady_clock::now();
        if (t.open(err) != 0) {
            std::fprintf(stderr, "open: %s\n", err.text.c_str());
            return -1;
        }
        t.close();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (i > 0)
            best = std::min(best, ms);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    PrintingDialogs dialogs;
    setDialogs(&dialogs);
    const auto [dir, quick] = bench::fixtureOptions(argc, argv);
    struct Table {
        Shape shape;
        std::string path;
        Figures f{};
    };
    std::vector<Table> tables = {{{"1k", 10, 100}, dir + "/quillbox_bench_1k.sqlite"},
                                 {{"1M", 1000, 1000}, dir + "/quillbox_bench_1m.sqlite"}};
    if (!quick)
        tables.push_back({{"10M", 10000, 1000}, dir + "/quillbox_bench_10m.sqlite"});
    for (const Table& t : tables) {
        std::printf("preparing %s ...\n", t.path.c_str());
        std::fflush(stdout);
        if (!generate(t.path, t.shape))
            return 1;
    }

    // Three passes, the tables in turn in each, so that the growth from the thousand is measured
    // under the same conditions at both ends; each figure is the median of the passes.
    const int reads = 4000, updates = 1000, passes = 3;
    std::vector<std::vector<Figures>> runs(tables.size());
    for (int pass = 0; pass < passes; ++pass)
        for (size_t i = 0; i < tables.size(); ++i)
            runs[i].push_back(measure(tables[i].path, tables[i].shape, reads, updates));
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i].f = medianOf(runs[i]);
    const Figures& k = tables[0].f;
    const Figures& m = tables[1].f;

    bool ok = true;
    // ours, raw and their ratio per table, then the growth from 1k to each larger table.
    auto row = [&](const char* what, double Figures::*ours, double Figures::*raw) {
        std::printf("%-32s", what);
        for (const Table& t : tables)
            std::printf(" %8.2f %8.2f %5.2f |", t.f.*ours, t.f.*raw, t.f.*ours / t.f.*raw);
        for (size_t i = 1; i < tables.size(); ++i)
            std::printf(" %6.2f %6.2f", tables[i].f.*ours / k.*ours, tables[i].f.*raw / k.*raw);
        std::printf("\n");
    };
    std::printf("\n%-32s", "microseconds per operation");
    for (const Table& t : tables)
        std::printf(" %8s %8s %5s |", t.shape.label, "raw", "ratio");
    // Each larger table's growth over the thousand, ours and the raw statement's own.
    for (size_t i = 1; i < tables.size(); ++i)
        std::printf(" %3s/1k    raw", tables[i].shape.label);
    std::printf("\n");
    struct Op {
        const char* name;
        double Figures::*ours;
        double Figures::*raw;
        double goal; // times raw; 0: shown only
    };
    const Op ops[] = {{"seek to key value + 20 rows", &Figures::seek, &Figures::rawSeek, 1.5},
                      {"  the same without read-ahead", &Figures::seekPlain, &Figures::rawSeek, 0},
                      {"20 rows after a stored position", &Figures::after, &Figures::rawAfter, 1.5},
                      {"last 20 rows of a project", &Figures::last, &Figures::rawLast, 1.5},
                      {"guarded update (one commit)", &Figures::update, &Figures::rawUpdate, 3.0}};
    for (const Op& op : ops)
        row(op.name, op.ours, op.raw);
    // The repair after a damaged key: the program waits for it, so say how long.
    for (size_t i = 0; i < 2; ++i) {
        auto db = openSqliteDatabase(tables[i].path);
        TableError err;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = db->table(tableDef(TableId::Helpids)).rebuildKeys(err);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-34s %9.3f s (%s)%s\n", "rebuilding the keys", s, tables[i].shape.label,
                    rc == 0 ? "" : " FAILED");
    }
    DatabaseOptions unchecked, whole;
    unchecked.checkOnConnect = false;
    whole.fullCheckBytes = std::numeric_limits<std::int64_t>::max();
    double none1M = 0, checked1M = 0;
    std::printf("\n%-34s %9s %9s %9s %9s\n", "milliseconds to open the table", "no check", "checked", "added", "whole");
    for (size_t i = 0; i < 2; ++i) {
        const double none = openMs(tables[i].path, unchecked), checked = openMs(tables[i].path, {}),
                     all = openMs(tables[i].path, whole);
        if (i == 1) {
            none1M = none;
            checked1M = checked;
        }
        std::printf("  %-32s %9.2f %9.2f %9.2f %9.2f\n", (tables[i].shape.label + std::string(" records")).c_str(),
                    none, checked, checked - none, all);
    }
    std::printf("\n");

    for (const Op& op : ops) {
        if (op.goal == 0)
            continue;
        const std::string name = std::string("store ") + op.name;
        for (const Table& t : tables)
            ok = bench::atMost(name + ", " + t.shape.label + " records", std::string("raw SQLite, ") + t.shape.label,
                               t.f.*op.ours, t.f.*op.raw, "us", op.goal) &&
                 ok;
        // The raw query itself grows from the million to ten million (a deeper tree, fewer pages
        // cached): the growth goal is the million's.
        if (op.ours != &Figures::update)
            ok = bench::atMost(name + ", 1M/1k records", "ours on 1k records", m.*op.ours, k.*op.ours, "us", 1.5) && ok;
    }
    const bool quickOpen = checked1M >= 0 && none1M >= 0 && checked1M - none1M <= 50;
    bench::printFigure("store open with its file check, 1M records", "open without the check",
                       bench::value(checked1M, "ms"), bench::value(none1M, "ms"), checked1M / none1M,
                       "at most 50 ms added", quickOpen);
    ok = ok && quickOpen;
    std::printf("\n%s\n", ok ? "all goals met" : "some goals missed");
    return ok ? 0 : 1;
}
