// Cost of the browse list's operations (first page, next page, previous page, last page, locate by
// a typed letter, locate by the thumb, re-read of the highlighted row) through BrowseList with a
// list-control double, on help-ID tables of a million and of ten million records (a thousand per
// project), each beside the raw SQLite query on the same index: the sqlite3 C API, a prepared
// statement, the same query and page size, in the same process, its rows copied out.
//
// Every call is made on a project drawn at random, never on one hot project, so that both sides pay
// for finding their place in the index: a few windows' lists are taken in turn, and each call but
// a page on shows its list another project first (outside the time). Paging on walks each list
// through its project, and the raw side walks as many ways on from its own last rows.
//
// Target: each operation at most 1.5 x its raw query, on both tables.
//
// Usage: bench_browse [directory for the generated files, default /tmp]
// The generated files (230 MB and 2.3 GB) are kept and reused by later runs.
#include "browse/browse_list.h"
#include "browse/helpids_window.h"
#include "data/context.h"
#include "store/sqlite/sqlite_schema.h"
#include "store/sqlite/sqlite_table.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace qb;

namespace {

constexpr int PageRows = 20;
constexpr int PerProject = 1000;
constexpr int Lanes = 8; // browse windows open at once

struct Shape {
    const char* label;
    const char* file;
    int projects;
};

std::string projectName(int p)
{
    char b[32];
    std::snprintf(b, sizeof b, "Project%05d", p);
    return b;
}

// Help IDs spread over the alphabet, so that typed letters and thumb prefixes land everywhere.
std::string helpId(int i)
{
    char b[32];
    std::snprintf(b, sizeof b, "%c%c_ID%05d", 'A' + (i * 7) % 26, 'A' + (i / 26) % 26, i);
    return b;
}

std::int64_t rowCount(const std::string& path)
{
    sqlite3* db = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM helpids", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

// Whether a file of an earlier run has the projects named as they are now.
bool hasProject(const std::string& path, const std::string& name)
{
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        const std::string key = sqlite::keyText(fromUtf8(name));
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM helpids WHERE k_projectname = ?", -1, &s, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_STATIC);
            found = sqlite3_step(s) == SQLITE_ROW;
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return found;
}

bool ok(int rc, sqlite3* db, const char* what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// The table as the driver makes it, filled in one transaction with its indexes made afterwards.
// Records are stored project by project in the order of their numbers, not in key order.
bool generate(const std::string& path, const Shape& shape)
{
    const std::int64_t want = std::int64_t(shape.projects) * PerProject;
    if (rowCount(path) == want && hasProject(path, projectName(shape.projects - 1)))
        return true;
    for (const char* ext : {"", "-wal", "-shm"})
        std::filesystem::remove(path + ext);
    const TableDef& def = tableDef(TableId::Helpids);
    {
        auto db = openSqliteDatabase(path);
        TableError err;
        if (db->table(def).create(err) != 0) {
            std::fprintf(stderr, "create: %s\n", err.text.c_str());
            return false;
        }
    }
    const sqlite::Schema schema(def);
    sqlite3* db = nullptr;
    if (!ok(sqlite3_open(path.c_str(), &db), db, "open"))
        return false;
    sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-1000000", nullptr, nullptr,
                 nullptr);
    for (const auto& ix : schema.indexes())
        sqlite3_exec(db, ("DROP INDEX " + sqlite::quotedName(ix.name)).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // foldCols follow the field order: HELPIDS, then PROJECTNAME.
    const std::string insert = "INSERT INTO " + schema.table + " (" + schema.fieldCols[HEL::HELPIDS] + ", " +
                               schema.fieldCols[HEL::PROJECTNAME] + ", " + schema.fieldCols[HEL::PROCEDURENAME] + ", " +
                               schema.foldCols[0] + ", " + schema.foldCols[1] + ") VALUES (?, ?, ?, ?, ?)";
    sqlite3_stmt* ins = nullptr;
    if (!ok(sqlite3_prepare_v2(db, insert.c_str(), -1, &ins, nullptr), db, "prepare"))
        return false;
    for (int p = 0; p < shape.projects; ++p) {
        const std::string prj = projectName(p);
        const std::string prjKey = sqlite::keyText(fromUtf8(prj));
        for (int i = 0; i < PerProject; ++i) {
            const std::string id = helpId(i);
            const std::string idKey = sqlite::keyText(fromUtf8(id));
            sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, prj.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, "Procedure", -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 4, idKey.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 5, prjKey.c_str(), -1, SQLITE_TRANSIENT);
            const int rc = sqlite3_step(ins);
            sqlite3_reset(ins);
            if (!ok(rc, db, "insert"))
                return false;
        }
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    for (const auto& ix : schema.indexes())
        if (!ok(sqlite3_exec(db, ix.sql.c_str(), nullptr, nullptr, nullptr), db, "index"))
            return false;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rowCount(path) == want;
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

// One open record list: its own context (and so its own project buffer) on the shared station.
struct Lane {
    Context ctx;
    Control control;
    BrowseList list;
    Lane(Station& station, const ListParams& p, const std::string& project) : ctx(station), list(ctx, p, control)
    {
        ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromUtf8(project));
    }
};

// The help-ID window's own record list.
ListParams helpIdList()
{
    return *helpIdsSpec().recordList;
}

using Clock = std::chrono::steady_clock;

// Microseconds per call of ours and of the raw query: the median of seven rounds of `n` calls, the
// two taking turns call by call (so that other work on the machine weighs on both alike), after a
// warm-up round. A round's figure is the mean of its calls without the slowest 2 in 100 (a call
// the scheduler took the processor from). Each call returns the time it took itself, so that
// whatever sets up the next call (another project shown, a list at the end of its range turned
// back) is not counted.
struct Pair {
    double ours = 0, raw = 0;
};
double roundFigure(std::vector<double>& calls)
{
    std::sort(calls.begin(), calls.end());
    const size_t kept = calls.size() - calls.size() / 50;
    double sum = 0;
    for (size_t i = 0; i < kept; ++i)
        sum += calls[i];
    return sum / double(kept);
}
Pair timePair(int n, const std::function<double(int)>& ours, const std::function<double(int)>& raw)
{
    for (int i = 0; i < n; ++i) {
        ours(i);
        raw(i);
    }
    std::vector<double> a, b, ta(static_cast<size_t>(n)), tb(static_cast<size_t>(n));
    for (int round = 1; round <= 7; ++round) {
        for (int i = 0; i < n; ++i) {
            ta[size_t(i)] = ours(round * n + i);
            tb[size_t(i)] = raw(round * n + i);
        }
        a.push_back(roundFigure(ta));
        b.push_back(roundFigure(tb));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[3], b[3]};
}

template <typename F> double timed(F&& f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

volatile int sink = 0;

// The raw side: one connection of its own, a prepared statement per query, the page's rows
// stepped and every selected column copied out.
class Raw {
public:
    explicit Raw(const std::string& path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
    ~Raw()
    {
        for (auto* s : statements_)
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    sqlite3_stmt* prepare(const std::string& sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "raw prepare: %s\n", sqlite3_errmsg(db_));
        statements_.push_back(s);
        return s;
    }
    // Binds the texts (and then the page size, when the query takes one), steps every row.
    int run(sqlite3_stmt* s, const std::vector<const std::string*>& texts, std::int64_t id = 0, bool limit = true)
    {
        int i = 1;
        for (const auto* t : texts)
            sqlite3_bind_text(s, i++, t->data(), int(t->size()), SQLITE_STATIC);
        if (id)
            sqlite3_bind_int64(s, i++, id);
        if (limit)
            sqlite3_bind_int(s, i, PageRows);
        int n = 0;
        const int cols = sqlite3_column_count(s);
        while (sqlite3_step(s) == SQLITE_ROW) {
            ids_ = sqlite3_column_int64(s, 0);
            for (int c = 1; c < cols; ++c)
                cols_[size_t(c)].assign(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                        size_t(sqlite3_column_bytes(s, c)));
            ++n;
        }
        sqlite3_reset(s);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
    std::int64_t ids_ = 0;

public:
    // A column of the last row read.
    const std::string& column(int c) const { return cols_[size_t(c)]; }

private:
    std::string cols_[16];
};

struct Figures {
    bool broken = false;
    std::vector<std::pair<const char*, Pair>> ops;
    std::vector<int> shortPages; // per operation
};

Figures measure(const Shape& shape, const std::string& path, int n)
{
    Figures f;
    const TableDef& def = tableDef(TableId::Helpids);
    const sqlite::Schema schema(def);
    std::mt19937 rng(7);

    // The raw queries: what the driver asks of the index for each operation.
    Raw raw(path);
    const std::string select = "SELECT " + schema.selectList() + " FROM " + schema.table;
    const std::string cols = "(" + schema.foldCols[1] + ", " + schema.foldCols[0] + ")";
    const std::string asc = " ORDER BY " + schema.orderBy(HEL::HELPPROJECTKEY, true) + " LIMIT ?";
    const std::string desc = " ORDER BY " + schema.orderBy(HEL::HELPPROJECTKEY, false) + " LIMIT ?";
    auto* atOrAbove = raw.prepare(select + " WHERE " + cols + " >= (?, ?)" + asc);
    auto* above = raw.prepare(select + " WHERE " + cols + " > (?, ?)" + asc);
    auto* below = raw.prepare(select + " WHERE " + cols + " < (?, ?)" + desc);
    auto* atOrBelow = raw.prepare(select + " WHERE " + cols + " <= (?, ?)" + desc);
    auto* byId = raw.prepare(select + " WHERE \"id\" = ?");
    // The folded columns in the select list: the raw side walks on from its last row by them.
    const int projectCol = schema.firstFoldColumn() + 1, itemCol = schema.firstFoldColumn();

    // A few windows' lists on one station; each call takes the next list and, unless it pages on
    // from where that list stands, a project drawn at random.
    Station station(path);
    Context owner(station);
    TableUse use(owner, {TableId::Helpids});
    const ListParams params = helpIdList();
    std::vector<std::string> names, keys;
    for (int i = 0; i < 4096; ++i) {
        names.push_back(projectName(int(rng() % unsigned(shape.projects))));
        keys.push_back(sqlite::keyText(fromUtf8(names.back())));
    }
    auto drawn = [&](int i) { return size_t(i) * 131 % names.size(); };
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < Lanes; ++i) {
        lanes.push_back(std::make_unique<Lane>(station, params, names[drawn(i)]));
        lanes.back()->list.reloadPage();
    }
    auto lane = [&](int i) -> Lane& { return *lanes[size_t(i) % lanes.size()]; };
    // The window shows another project: its buffer and the record's range field name it.
    auto toProject = [&](Lane& l, int i) {
        l.ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromUtf8(names[drawn(i)]));
        l.ctx.set({TableId::Helpids, HEL::PROJECTNAME}, fromUtf8(names[drawn(i)]));
    };
    const std::string lowest,
        highest = sqlite::keyText(BrowseList::highestValue(fieldWidth({TableId::Helpids, HEL::HELPIDS})));
    std::vector<std::string> letters, prefixes;
    for (char c = 'A'; c <= 'Z'; ++c)
        letters.emplace_back(1, c);
    for (const char* p : ThumbPrefixes)
        prefixes.push_back(sqlite::keyText(fromUtf8(p)));
    // The raw side's walks, one per list: the keys of the last row it read.
    std::vector<std::pair<std::string, std::string>> walks(Lanes);
    auto walk = [&](sqlite3_stmt* s, int i, bool forward) {
        auto& [p, item] = walks[size_t(i) % walks.size()];
        if (p.empty()) {
            p = keys[drawn(i)];
            item = forward ? lowest : highest;
        }
        const int rows = raw.run(s, {&p, &item});
        if (rows < PageRows) {
            p.clear(); // the end of the table: the next call starts afresh
        } else {
            p = raw.column(projectCol);
            item = raw.column(itemCol);
        }
        sink = sink + rows;
    };

    // Every operation here must leave a full page; a short one means the figures measure nothing.
    int shortPages = 0;
    auto selected = [&](Lane& l) {
        l.list.newSelection();
        if (l.control.rows() != PageRows)
            ++shortPages;
    };
    int counted = 0;
    auto add = [&](const char* name, Pair p) {
        f.ops.emplace_back(name, p);
        f.shortPages.push_back(shortPages - counted);
        counted = shortPages;
    };
    // The raw side's pages may run past a project's end (its query has no range), never short of one.
    auto rawPage = [&](int rows) { sink = sink + rows; };

    add("first page", timePair(
                          n,
                          [&](int i) {
                              Lane& l = lane(i);
                              toProject(l, i);
                              return timed([&] {
                                  l.list.toTop();
                                  selected(l);
                              });
                          },
                          [&](int i) {
                              return timed([&] { rawPage(raw.run(atOrAbove, {&keys[drawn(i)], &lowest})); });
                          }));
    add("next page", timePair(
                         n,
                         [&](int i) {
                             Lane& l = lane(i);
                             const double t = timed([&] {
                                 l.list.pageDown();
                                 selected(l);
                             });
                             if (l.list.rowsToRead() != 0 || l.list.page().size() < PageRows) {
                                 toProject(l, i); // the end of the range: another project, from its top
                                 l.list.toTop();
                             }
                             return t;
                         },
                         [&](int i) { return timed([&] { walk(above, i, true); }); }));
    for (auto& l : lanes)
        l->list.toBottom();
    for (auto& w : walks)
        w.first.clear();
    add("previous page", timePair(
                             n,
                             [&](int i) {
                                 Lane& l = lane(i);
                                 const double t = timed([&] {
                                     l.list.pageUp();
                                     selected(l);
                                 });
                                 if (l.list.rowsToRead() != 0) {
                                     toProject(l, i);
                                     l.list.toBottom();
                                 }
                                 return t;
                             },
                             [&](int i) { return timed([&] { walk(below, i, false); }); }));
    add("last page", timePair(
                         n,
                         [&](int i) {
                             Lane& l = lane(i);
                             toProject(l, i);
                             return timed([&] {
                                 l.list.toBottom();
                                 selected(l);
                             });
                         },
                         [&](int i) {
                             return timed([&] { rawPage(raw.run(atOrBelow, {&keys[drawn(i)], &highest})); });
                         }));
    add("locate typed letter",
        timePair(
            n,
            [&](int i) {
                Lane& l = lane(i);
                toProject(l, i);
                const char32_t c = U'A' + char32_t((i * 5) % 26);
                return timed([&] {
                    l.list.typeAhead(c);
                    selected(l);
                });
            },
            [&](int i) {
                return timed([&] { rawPage(raw.run(atOrAbove, {&keys[drawn(i)], &letters[size_t(i * 5) % 26]})); });
            }));
    add("locate by thumb", timePair(
                               n,
                               [&](int i) {
                                   Lane& l = lane(i);
                                   toProject(l, i);
                                   const int pos = 2 + (i * 13) % 97;
                                   return timed([&] {
                                       l.list.thumbReleased(pos);
                                       selected(l);
                                   });
                               },
                               [&](int i) {
                                   return timed([&] {
                                       const int pos = 2 + (i * 13) % 97;
                                       rawPage(raw.run(atOrAbove, {&keys[drawn(i)], &prefixes[size_t(pos - 1)]}));
                                   });
                               }));
    // The lists' pages now stand all over random projects; the raw side reads the same records by
    // their ids.
    add("re-read highlighted", timePair(
                                   n,
                                   [&](int i) {
                                       Lane& l = lane(i);
                                       if (i % PageRows == 0) { // now and then another project
                                           toProject(l, i);
                                           l.list.toTop();
                                       }
                                       l.control.highlight(1 + (i * 7) % PageRows);
                                       return timed([&] {
                                           if (!l.list.rereadHighlighted())
                                               ++shortPages;
                                       });
                                   },
                                   [&](int i) {
                                       const auto parts = sqlite::decodePosition(lane(i).list.highlightedPosition());
                                       const std::int64_t id = parts ? parts->id : 0;
                                       return timed([&] {
                                           if (raw.run(byId, {}, id, false) != 1)
                                               ++shortPages;
                                       });
                                   }));
    if (shortPages != 0) {
        for (size_t i = 0; i < f.ops.size(); ++i)
            if (f.shortPages[i])
                std::fprintf(stderr, "%s, %s: %d pages that were not full\n", shape.label, f.ops[i].first,
                             f.shortPages[i]);
        f.broken = true;
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const Shape shapes[] = {{"1,000,000 records", "quillbox_bench_browse_1m.sqlite", 1000},
                            {"10,000,000 records", "quillbox_bench_browse_10m.sqlite", 10000}};
    for (const Shape& s : shapes) {
        const std::string path = dir + "/" + s.file;
        const auto t0 = Clock::now();
        if (!generate(path, s)) {
            std::fprintf(stderr, "could not generate %s\n", path.c_str());
            return 2;
        }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%s: %s ready (%.1f s)\n", s.label, path.c_str(), secs);
        std::fflush(stdout);
    }
    std::vector<Figures> all;
    for (const Shape& s : shapes)
        all.push_back(measure(s, dir + "/" + s.file, 1000));

    std::printf("\nmicroseconds per operation, %d-row page, random projects (median of 7 rounds of 1000, each "
                "without its slowest 2%%); target: <= 1.5 x raw\n\n",
                PageRows);
    std::printf("%-22s %9s %9s %7s | %9s %9s %7s\n", "operation", "1M", "raw 1M", "ratio", "10M", "raw 10M", "ratio");
    bool met = !all[0].broken && !all[1].broken;
    for (size_t i = 0; i < all[0].ops.size(); ++i) {
        const Pair& a = all[0].ops[i].second;
        const Pair& b = all[1].ops[i].second;
        const bool good = a.ours <= 1.5 * a.raw && b.ours <= 1.5 * b.raw;
        met = met && good;
        std::printf("%-22s %9.1f %9.1f %7.2f | %9.1f %9.1f %7.2f %s\n", all[0].ops[i].first, a.ours, a.raw,
                    a.ours / a.raw, b.ours, b.raw, b.ours / b.raw, good ? "" : "  <- over target");
    }
    std::printf("\n%s\n", met ? "all targets met" : "some targets missed");
    return met ? 0 : 1;
}
