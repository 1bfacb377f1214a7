// Cost of the browse list's operations (first fill, page down, page up, to bottom, type-ahead
// seek, thumb seek) through BrowseList with a list-control double, on a help-ID table of a million
// records over a thousand projects and on one of a thousand records, beside a raw SQLite prepared
// statement fetching the same page.
//
// Targets: each operation at most 3 x the raw page query, and at most 1.5 x its own figure on the
// thousand-record table.
//
// Usage: bench_browse [directory for the generated files, default /tmp]
// The generated files are kept and reused by later runs.
#include "browse/browse_list.h"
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
#include <string>
#include <vector>

using namespace qb;

namespace {

constexpr int PageRows = 20;

struct Shape {
    const char* label;
    const char* file;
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

bool ok(int rc, sqlite3* db, const char* what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// The table as the driver makes it, filled in one transaction with its indexes made afterwards.
bool generate(const std::string& path, const Shape& shape)
{
    if (rowCount(path) == std::int64_t(shape.projects) * shape.perProject)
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
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    for (const auto& ix : schema.indexes())
        sqlite3_exec(db, ("DROP INDEX " + sqlite::quotedName(ix.name)).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const std::string insert = "INSERT INTO " + schema.table + " (" + schema.fieldCols[HEL::HELPIDS] + ", " +
                               schema.fieldCols[HEL::PROJECTNAME] + ", " + schema.fieldCols[HEL::PROCEDURENAME] + ", " +
                               schema.foldCols[0] + ", " + schema.foldCols[1] + ") VALUES (?, ?, ?, ?, ?)";
    // foldCols follow the field order: HELPIDS, then PROJECTNAME.
    sqlite3_stmt* ins = nullptr;
    if (!ok(sqlite3_prepare_v2(db, insert.c_str(), -1, &ins, nullptr), db, "prepare"))
        return false;
    for (int p = 0; p < shape.projects; ++p) {
        const std::string prj = projectName(p);
        const std::string prjKey = sqlite::keyText(fromUtf8(prj));
        for (int i = 0; i < shape.perProject; ++i) {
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
    return rowCount(path) == std::int64_t(shape.projects) * shape.perProject;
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

// Microseconds per call: the best of five rounds of `n` calls after a warm-up.
double timeIt(int n, const std::function<void(int)>& op)
{
    for (int i = 0; i < n / 10 + 1; ++i)
        op(i);
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            op(round * n + i);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count() / n);
    }
    return best;
}

volatile int sink = 0;

struct Figures {
    bool broken = false;
    double raw = 0;
    std::vector<std::pair<const char*, double>> ops;
};

Figures measure(const Shape& shape, const std::string& path)
{
    Figures f;
    const TableDef& def = tableDef(TableId::Helpids);
    const sqlite::Schema schema(def);
    const std::string project = projectName(shape.projects / 2);

    // The raw page: the next PageRows records of one project after a position, all fields copied.
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        const std::string sql = "SELECT " + schema.selectList() + " FROM " + schema.table + " WHERE " +
                                schema.rowValue(HEL::HELPPROJECTKEY) + " > (?, ?, ?) ORDER BY " +
                                schema.orderBy(HEL::HELPPROJECTKEY, true) + " LIMIT ?";
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "raw prepare: %s\n", sqlite3_errmsg(db));
        const std::string prjKey = sqlite::keyText(fromUtf8(project));
        std::vector<std::string> cols(5);
        f.raw = timeIt(2000, [&](int i) {
            const std::string from = sqlite::keyText(fromUtf8(helpId((i * 37) % shape.perProject)));
            sqlite3_bind_text(s, 1, prjKey.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, from.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 3, 0);
            sqlite3_bind_int(s, 4, PageRows);
            int n = 0;
            while (sqlite3_step(s) == SQLITE_ROW) {
                for (int c = 0; c < 5; ++c)
                    cols[size_t(c)].assign(reinterpret_cast<const char*>(sqlite3_column_text(s, c + 1)),
                                           size_t(sqlite3_column_bytes(s, c + 1)));
                ++n;
            }
            sqlite3_reset(s);
            sink = sink + n;
        });
        sqlite3_finalize(s);
        sqlite3_close(db);
    }

    Station station(path);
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
    auto selected = [&] {
        list.newSelection();
        if (control.rows() != PageRows)
            ++shortPages;
        sink = sink + control.rows();
    };
    f.ops.emplace_back("first fill", timeIt(500, [&](int) {
                           list.clearPage();
                           list.quickScanPair();
                           list.reloadPage();
                           control.highlight(1);
                           list.loadBufferFromRow(1);
                           selected();
                       }));
    // Page down through the range, back to its top at the end.
    f.ops.emplace_back("page down", timeIt(500, [&](int) {
                           list.pageDown();
                           selected();
                           if (list.rowsToRead() != 0)
                               list.toTop();
                       }));
    list.toBottom();
    f.ops.emplace_back("page up", timeIt(500, [&](int) {
                           list.pageUp();
                           selected();
                           if (list.rowsToRead() != 0)
                               list.toBottom();
                       }));
    f.ops.emplace_back("to bottom", timeIt(500, [&](int i) {
                           if (i % 2)
                               list.toTop();
                           else
                               list.toBottom();
                           selected();
                       }));
    f.ops.emplace_back("type-ahead seek", timeIt(500, [&](int i) {
                           list.typeAhead(U'A' + char32_t((i * 5) % 26));
                           selected();
                       }));
    f.ops.emplace_back("thumb seek", timeIt(500, [&](int i) {
                           list.thumbReleased(2 + (i * 13) % 97);
                           selected();
                       }));
    if (shortPages != 0) {
        std::fprintf(stderr, "%s: %d operations left a page that was not full\n", shape.label, shortPages);
        f.broken = true;
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const Shape shapes[] = {{"1,000 records", "quillbox_bench_browse_1k.sqlite", 1, 1000},
                            {"1,000,000 records", "quillbox_bench_browse_1m.sqlite", 1000, 1000}};
    for (const Shape& s : shapes) {
        const std::string path = dir + "/" + s.file;
        const auto t0 = std::chrono::steady_clock::now();
        if (!generate(path, s)) {
            std::fprintf(stderr, "could not generate %s\n", path.c_str());
            return 2;
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s: %s ready (%.1f s)\n", s.label, path.c_str(), secs);
    }
    // Three passes over both shapes, keeping the best figure of each, so that whichever runs first
    // does not pay for a cold machine.
    std::vector<Figures> all(2);
    for (int pass = 0; pass < 3; ++pass)
        for (size_t k = 0; k < 2; ++k) {
            Figures f = measure(shapes[k], dir + "/" + shapes[k].file);
            if (pass == 0) {
                all[k] = f;
                continue;
            }
            all[k].broken = all[k].broken || f.broken;
            all[k].raw = std::min(all[k].raw, f.raw);
            for (size_t i = 0; i < f.ops.size(); ++i)
                all[k].ops[i].second = std::min(all[k].ops[i].second, f.ops[i].second);
        }

    std::printf("\nmicroseconds per operation, %d-row page; targets: <= 3 x raw page, 1M <= 1.5 x 1k\n\n", PageRows);
    std::printf("%-18s %10s %10s %10s %10s %8s %8s\n", "operation", "1k", "1M", "raw 1k", "raw 1M", "1M/raw", "1M/1k");
    bool met = !all[0].broken && !all[1].broken;
    const Figures& small = all[0];
    const Figures& big = all[1];
    for (size_t i = 0; i < big.ops.size(); ++i) {
        const double vsRaw = big.ops[i].second / big.raw;
        const double vsSmall = big.ops[i].second / small.ops[i].second;
        const bool good = vsRaw <= 3.0 && vsSmall <= 1.5 && small.ops[i].second / small.raw <= 3.0;
        met = met && good;
        std::printf("%-18s %10.1f %10.1f %10.1f %10.1f %8.2f %8.2f %s\n", big.ops[i].first, small.ops[i].second,
                    big.ops[i].second, small.raw, big.raw, vsRaw, vsSmall, good ? "" : "  <- over target");
    }
    std::printf("\n%s\n", met ? "all targets met" : "some targets missed");
    return met ? 0 : 1;
}
