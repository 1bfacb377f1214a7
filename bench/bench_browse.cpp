// Cost of the browse list's operations (first page, next page, previous page, last page, locate by
// a typed letter, locate by the thumb, re-read of the highlighted row) through BrowseList with a
// list-control double, on help-ID tables of a thousand, a million and ten million records (a
// thousand per project), each beside the raw SQLite query on the same index: the sqlite3 C API, a
// prepared statement, the same query and page size, in the same process, its rows copied out.
//
// Every call is made on a project drawn at random, never on one hot project, so that both sides pay
// for finding their place in the index: a few windows' lists are taken in turn, and each call but
// a page on shows its list another project first (outside the time). Paging on walks each list
// through its project, and the raw side walks as many ways on from its own last rows.
//
// Ours and raw take turns call by call, each going first every other call; the tables take turns
// round by round, so that the growth from the smallest table to the largest is measured under the
// same conditions at both ends.
//
// Goals: each operation at most 1.15 x its raw query on every table; and its ratio to the raw query
// on ten million records at most 1.2 x that ratio on a thousand (with --quick, the million against
// the thousand). The growth is taken against the raw query's own, which grows by itself from a
// thousand records to ten million (the index is deeper and the projects lie further apart): what
// the goal bounds is what our layer adds to that growth.
//
// Usage: bench_browse [--quick] [--dir DIR | DIR]   (default /tmp)
// The generated files (the million 241 MB, the ten million 2.4 GB) are kept and reused by later
// runs; --quick leaves out the ten million.
#include "browse/browse_list.h"
#include "browse/helpids_window.h"
#include "data/context.h"
#include "store/sqlite/sqlite_schema.h"
#include "store/sqlite/sqlite_table.h"

#include "figures.h"
#include "fixtures.h"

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
    const char* label; // as the figures name it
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
    if (bench::rowCount(path) == want && hasProject(path, projectName(shape.projects - 1)))
        return true;
    if (!bench::freshHelpIdTable(path))
        return false;
    const TableDef& def = tableDef(TableId::Helpids);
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
    return bench::rowCount(path) == want;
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

// A round's figure: the mean of its calls without the slowest 2 in 100 (a call the scheduler took
// the processor from).
double roundFigure(std::vector<double>& calls)
{
    std::sort(calls.begin(), calls.end());
    const size_t kept = calls.size() - calls.size() / 50;
    double sum = 0;
    for (size_t i = 0; i < kept; ++i)
        sum += calls[i];
    return sum / double(kept);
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

// One operation as measured: an untimed step that sets the lists up for it, an untimed step before
// each call that both sides' calls need (nothing, mostly), then calls of ours and of the raw
// query, each returning the microseconds it took itself, so that whatever sets up the next call
// (another project shown, a list at the end of its range turned back) is not counted.
struct Operation {
    const char* name;
    std::function<void()> prepare;
    std::function<double(int)> ours, raw;
    std::function<void(int)> before = nullptr;
};

// One table's lists and raw queries.
class ShapeBench {
public:
    ShapeBench(const Shape& shape, const std::string& path)
        : shape_(shape), schema_(tableDef(TableId::Helpids)), raw_(path), station_(path), owner_(station_),
          use_(owner_, {TableId::Helpids})
    {
        // The raw queries: what the driver asks of the index for each operation.
        const std::string select = "SELECT " + schema_.selectList() + " FROM " + schema_.table;
        const std::string cols = "(" + schema_.foldCols[1] + ", " + schema_.foldCols[0] + ")";
        const std::string asc = " ORDER BY " + schema_.orderBy(HEL::HELPPROJECTKEY, true) + " LIMIT ?";
        const std::string desc = " ORDER BY " + schema_.orderBy(HEL::HELPPROJECTKEY, false) + " LIMIT ?";
        atOrAbove_ = raw_.prepare(select + " WHERE " + cols + " >= (?, ?)" + asc);
        above_ = raw_.prepare(select + " WHERE " + cols + " > (?, ?)" + asc);
        below_ = raw_.prepare(select + " WHERE " + cols + " < (?, ?)" + desc);
        atOrBelow_ = raw_.prepare(select + " WHERE " + cols + " <= (?, ?)" + desc);
        byId_ = raw_.prepare(select + " WHERE \"id\" = ?");
        // The folded columns in the select list: the raw side walks on from its last row by them.
        projectCol_ = schema_.firstFoldColumn() + 1;
        itemCol_ = schema_.firstFoldColumn();

        std::mt19937 rng(7);
        for (int i = 0; i < 4096; ++i) {
            names_.push_back(projectName(int(rng() % unsigned(shape.projects))));
            keys_.push_back(sqlite::keyText(fromUtf8(names_.back())));
        }
        // A few windows' lists on one station, each with its own context.
        const ListParams params = helpIdList();
        for (int i = 0; i < Lanes; ++i) {
            lanes_.push_back(std::make_unique<Lane>(station_, params, names_[drawn(i)]));
            lanes_.back()->list.reloadPage();
        }
        highest_ = sqlite::keyText(BrowseList::highestValue(fieldWidth({TableId::Helpids, HEL::HELPIDS})));
        for (char c = 'A'; c <= 'Z'; ++c)
            letters_.emplace_back(1, c);
        for (const char* p : ThumbPrefixes)
            prefixes_.push_back(sqlite::keyText(fromUtf8(p)));
        walks_.resize(Lanes);
    }

    const Shape& shape() const { return shape_; }
    // Operations that left a page short of full, or a re-read that failed: the figures would then
    // measure nothing.
    int shortPages() const { return shortPages_; }

    std::vector<Operation> operations()
    {
        std::vector<Operation> ops;
        ops.push_back({"first page", nullptr,
                       [this](int i) {
                           Lane& l = lane(i);
                           toProject(l, i);
                           return timed([&] {
                               l.list.toTop();
                               selected(l);
                           });
                       },
                       [this](int i) {
                           return timed([&] { rawPage(raw_.run(atOrAbove_, {&keys_[drawn(i)], &lowest_})); });
                       }});
        ops.push_back({"next page", nullptr,
                       [this](int i) {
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
                       [this](int i) { return timed([&] { walk(above_, i, true); }); }});
        ops.push_back({"previous page",
                       [this] {
                           for (auto& l : lanes_)
                               l->list.toBottom();
                           for (auto& w : walks_)
                               w.first.clear();
                       },
                       [this](int i) {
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
                       [this](int i) { return timed([&] { walk(below_, i, false); }); }});
        ops.push_back({"last page", nullptr,
                       [this](int i) {
                           Lane& l = lane(i);
                           toProject(l, i);
                           return timed([&] {
                               l.list.toBottom();
                               selected(l);
                           });
                       },
                       [this](int i) {
                           return timed([&] { rawPage(raw_.run(atOrBelow_, {&keys_[drawn(i)], &highest_})); });
                       }});
        ops.push_back({"locate typed letter", nullptr,
                       [this](int i) {
                           Lane& l = lane(i);
                           toProject(l, i);
                           const char32_t c = U'A' + char32_t((i * 5) % 26);
                           return timed([&] {
                               l.list.typeAhead(c);
                               selected(l);
                           });
                       },
                       [this](int i) {
                           return timed([&] {
                               rawPage(raw_.run(atOrAbove_, {&keys_[drawn(i)], &letters_[size_t(i * 5) % 26]}));
                           });
                       }});
        ops.push_back(
            {"locate by thumb", nullptr,
             [this](int i) {
                 Lane& l = lane(i);
                 toProject(l, i);
                 const int pos = 2 + (i * 13) % 97;
                 return timed([&] {
                     l.list.thumbReleased(pos);
                     selected(l);
                 });
             },
             [this](int i) {
                 const int pos = 2 + (i * 13) % 97;
                 return timed([&] { rawPage(raw_.run(atOrAbove_, {&keys_[drawn(i)], &prefixes_[size_t(pos - 1)]})); });
             }});
        // The lists' pages stand all over random projects; the raw side reads the same records by
        // their ids.
        ops.push_back({"re-read highlighted", nullptr,
                       [this](int i) {
                           return timed([&] {
                               if (!lane(i).list.rereadHighlighted())
                                   ++shortPages_;
                           });
                       },
                       [this](int i) {
                           const auto parts = sqlite::decodePosition(lane(i).list.highlightedPosition());
                           const std::int64_t id = parts ? parts->id : 0;
                           return timed([&] {
                               if (raw_.run(byId_, {}, id, false) != 1)
                                   ++shortPages_;
                           });
                       },
                       [this](int i) {
                           Lane& l = lane(i);
                           if (i % PageRows == 0) { // now and then another project
                               toProject(l, i);
                               l.list.toTop();
                           }
                           l.control.highlight(1 + (i * 7) % PageRows);
                       }});
        return ops;
    }

private:
    size_t drawn(int i) const { return size_t(i) * 131 % names_.size(); }
    Lane& lane(int i) { return *lanes_[size_t(i) % lanes_.size()]; }
    // The window shows another project: its buffer and the record's range field name it.
    void toProject(Lane& l, int i)
    {
        l.ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromUtf8(names_[drawn(i)]));
        l.ctx.set({TableId::Helpids, HEL::PROJECTNAME}, fromUtf8(names_[drawn(i)]));
    }
    // Every operation here must leave a full page.
    void selected(Lane& l)
    {
        l.list.newSelection();
        if (l.control.rows() != PageRows)
            ++shortPages_;
    }
    // The raw side's pages may run past a project's end (its query has no range), never short of one.
    void rawPage(int rows) { sink = sink + rows; }
    // The raw side's walk for one list: on from the keys of the last row it read.
    void walk(sqlite3_stmt* s, int i, bool forward)
    {
        auto& [p, item] = walks_[size_t(i) % walks_.size()];
        if (p.empty()) {
            p = keys_[drawn(i)];
            item = forward ? lowest_ : highest_;
        }
        const int rows = raw_.run(s, {&p, &item});
        if (rows < PageRows) {
            p.clear(); // the end of the table: the next call starts afresh
        } else {
            p = raw_.column(projectCol_);
            item = raw_.column(itemCol_);
        }
        sink = sink + rows;
    }

    Shape shape_;
    sqlite::Schema schema_;
    Raw raw_;
    sqlite3_stmt *atOrAbove_ = nullptr, *above_ = nullptr, *below_ = nullptr, *atOrBelow_ = nullptr, *byId_ = nullptr;
    int projectCol_ = 0, itemCol_ = 0;
    Station station_;
    Context owner_;
    TableUse use_;
    std::vector<std::string> names_, keys_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::string lowest_, highest_;
    std::vector<std::string> letters_, prefixes_;
    std::vector<std::pair<std::string, std::string>> walks_;
    int shortPages_ = 0;
};

struct Pair {
    double ours = 0, raw = 0;
};

// Microseconds per call of one operation on every table: the median of seven rounds of `n` calls
// after a warm-up round, the tables taking turns round by round and ours and raw call by call,
// each going first every other call: the side that comes second finds the index pages the first
// has just read in the processor's caches.
std::vector<Pair> timeOperation(std::vector<Operation>& ops, int n)
{
    const size_t shapes = ops.size();
    std::vector<double> ta(static_cast<size_t>(n)), tb(static_cast<size_t>(n));
    auto call = [&](Operation& op, int i, size_t slot) {
        if (op.before)
            op.before(i);
        if (i % 2) {
            tb[slot] = op.raw(i);
            ta[slot] = op.ours(i);
        } else {
            ta[slot] = op.ours(i);
            tb[slot] = op.raw(i);
        }
    };
    for (size_t s = 0; s < shapes; ++s) {
        if (ops[s].prepare)
            ops[s].prepare();
        for (int i = 0; i < n; ++i)
            call(ops[s], i, size_t(i));
    }
    std::vector<std::vector<double>> ours(shapes), raw(shapes);
    for (int round = 1; round <= 7; ++round) {
        for (size_t s = 0; s < shapes; ++s) {
            for (int i = 0; i < n; ++i)
                call(ops[s], round * n + i, size_t(i));
            ours[s].push_back(roundFigure(ta));
            raw[s].push_back(roundFigure(tb));
        }
    }
    std::vector<Pair> out;
    for (size_t s = 0; s < shapes; ++s)
        out.push_back({bench::median(ours[s]), bench::median(raw[s])});
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto [dir, quick] = bench::fixtureOptions(argc, argv);
    std::vector<Shape> shapes = {{"1K", "quillbox_bench_browse_1k.sqlite", 1},
                                 {"1M", "quillbox_bench_browse_1m.sqlite", 1000}};
    if (!quick)
        shapes.push_back({"10M", "quillbox_bench_browse_10m.sqlite", 10000});
    std::vector<std::unique_ptr<ShapeBench>> owned;
    std::vector<ShapeBench*> benches;
    for (const Shape& s : shapes) {
        const std::string path = dir + "/" + s.file;
        const auto t0 = Clock::now();
        if (!generate(path, s)) {
            std::fprintf(stderr, "could not generate %s\n", path.c_str());
            return 2;
        }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("%s records: %s ready (%.1f s, %.0f MB)\n", s.label, path.c_str(), secs,
                    double(std::filesystem::file_size(path)) / 1e6);
        std::fflush(stdout);
        owned.push_back(std::make_unique<ShapeBench>(s, path));
        benches.push_back(owned.back().get());
    }

    // Each table's operations, in the same order.
    std::vector<std::vector<Operation>> ops;
    for (auto* b : benches)
        ops.push_back(b->operations());
    const size_t count = ops[0].size();
    std::vector<std::vector<Pair>> figures; // per operation, per table
    std::vector<std::vector<int>> broken;   // per operation, per table: pages not full
    for (size_t k = 0; k < count; ++k) {
        std::vector<Operation> one;
        std::vector<int> before;
        for (size_t s = 0; s < benches.size(); ++s) {
            one.push_back(ops[s][k]);
            before.push_back(benches[s]->shortPages());
        }
        figures.push_back(timeOperation(one, 1000));
        std::vector<int> shortOnes;
        for (size_t s = 0; s < benches.size(); ++s)
            shortOnes.push_back(benches[s]->shortPages() - before[s]);
        broken.push_back(shortOnes);
    }

    const size_t last = benches.size() - 1;
    const char* big = shapes[last].label;
    std::printf("\nmicroseconds per operation, %d-row page, random projects (median of 7 rounds of 1000, each "
                "without its slowest 2%%)\n\n%-22s",
                PageRows, "operation");
    for (const Shape& s : shapes)
        std::printf(" %8s %8s %6s |", s.label, "raw", "ratio");
    // The growth of ours, of the raw query, and of their ratio: the goal bounds the last.
    std::printf(" %s/1K    raw  ratio\n", big);
    bool met = true;
    for (size_t k = 0; k < count; ++k) {
        std::printf("%-22s", ops[0][k].name);
        for (size_t s = 0; s < benches.size(); ++s) {
            const Pair& p = figures[k][s];
            std::printf(" %8.1f %8.1f %6.2f |", p.ours, p.raw, p.ours / p.raw);
        }
        const double ours = figures[k][last].ours / figures[k][0].ours;
        const double raw = figures[k][last].raw / figures[k][0].raw;
        std::printf(" %6.2f %6.2f %6.2f\n", ours, raw, ours / raw);
    }
    std::printf("\n");
    for (size_t k = 0; k < count; ++k) {
        for (size_t s = 0; s < benches.size(); ++s) {
            if (broken[k][s]) {
                std::fprintf(stderr, "%s records, %s: %d pages that were not full\n", shapes[s].label, ops[0][k].name,
                             broken[k][s]);
                met = false;
            }
            const Pair& p = figures[k][s];
            met = bench::atMost(std::string("browse ") + ops[0][k].name + ", " + shapes[s].label + " records",
                                std::string("raw SQLite query, ") + shapes[s].label, p.ours, p.raw, "us", 1.15) &&
                  met;
        }
        const Pair &small = figures[k][0], &large = figures[k][last];
        met = bench::atMost(std::string("browse ") + ops[0][k].name + ", ratio to raw at " + big + " over 1K records",
                            "the ratio at 1K", large.ours / large.raw, small.ours / small.raw, "x", 1.20) &&
              met;
    }
    std::printf("\n%s\n", met ? "all goals met" : "some goals missed");
    return met ? 0 : 1;
}
