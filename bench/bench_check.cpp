// Cost of the check of the whole database file that follows the opening of a large one, in the
// background on a read connection and a thread of its own, on help-ID tables of a million and of
// ten million records (a thousand per project):
//
//   - the check itself, from its start to its verdict, beside the engine's own quick check run
//     straight on a connection of the same process (goal: at most 1.1 x);
//   - a browse page (a project's first twenty help IDs, as the list reads them) while the check
//     runs, beside the same page with no check running (goal: at most 1.5 x);
//   - opening the table with the check started, beside opening it without (goal: at most 1.1 x:
//     the open does not wait for the check);
//   - stopping a check under way, as closing the database does on the thread that closes it,
//     beside one frame, 16 ms (goal: within it).
//
// Usage: bench_check [--quick] [--dir DIR | DIR]
// The generated files (about 240 MB and 2.4 GB) are kept and reused by later runs; --quick leaves
// out the ten million.
#include "data/context.h"
#include "figures.h"
#include "fixtures.h"
#include "store/position.h"
#include "store/sqlite/sqlite_checker.h"
#include "store/sqlite/sqlite_database.h"
#include "store/sqlite/sqlite_schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace qb;

namespace {

constexpr int PerProject = 1000;
constexpr int PageRows = 20;

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool exec(sqlite3* db, const std::string& sql)
{
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), msg ? msg : "failed");
    sqlite3_free(msg);
    return false;
}

// The table as the driver makes it, filled by one statement of the engine's own, its keys made
// afterwards. Project p holds help IDs spread over the alphabet; every value is plain ASCII, so
// its folded copy is its upper case.
bool generate(const std::string& path, int projects)
{
    const std::int64_t want = std::int64_t(projects) * PerProject;
    if (bench::rowCount(path) == want)
        return true;
    if (!bench::freshHelpIdTable(path))
        return false;
    const TableDef& def = tableDef(TableId::Helpids);
    if (keyText(fromUtf8("Project00001")) != "PROJECT00001") {
        std::fprintf(stderr, "the folded key is no longer the upper case\n");
        return false;
    }
    const sqlite::Schema schema(def);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    bool ok = exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-1000000");
    for (const auto& ix : schema.indexes())
        ok = ok && exec(db, "DROP INDEX " + sqlite::quotedName(ix.name));
    const std::string id = "printf('%c%c_ID%05d', 65 + (x % 1000 * 7) % 26, 65 + (x % 1000 / 26) % 26, x % 1000)";
    const std::string project = "printf('Project%05d', x / 1000)";
    ok = ok && exec(db, "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                            std::to_string(want - 1) + ") INSERT INTO " + schema.table + " (" +
                            schema.fieldCols[HEL::HELPIDS] + ", " + schema.fieldCols[HEL::PROJECTNAME] + ", " +
                            schema.fieldCols[HEL::PROCEDURENAME] + ", " + schema.foldCols[0] + ", " +
                            schema.foldCols[1] + ") SELECT " + id + ", " + project + ", 'Procedure', upper(" + id +
                            "), upper(" + project + ") FROM n");
    for (const auto& ix : schema.indexes())
        ok = ok && exec(db, ix.sql);
    ok = ok && exec(db, "PRAGMA journal_mode=WAL");
    sqlite3_close(db);
    return ok && bench::rowCount(path) == want;
}

sqlite::FileIdentity identityOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_dev, st.st_ino};
}

// The check as the database starts it, from its start to its verdict; 0 when it found damage.
double checkMillis(const std::string& path)
{
    const auto t0 = Clock::now();
    sqlite::FileChecker checker(path, identityOf(path), nullptr);
    while (!checker.passed() && !checker.damage())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return checker.passed() ? millisSince(t0) : 0;
}

// The engine's quick check straight on a connection of its own.
double rawCheckMillis(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto t0 = Clock::now();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &s, nullptr);
    const bool ok =
        sqlite3_step(s) == SQLITE_ROW && std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) == "ok";
    const double ms = millisSince(t0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return ok ? ms : 0;
}

// How long the thread that closes the database waits for a check under way to stop.
double stopMillis(const std::string& path)
{
    auto checker = std::make_unique<sqlite::FileChecker>(path, identityOf(path), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    checker.reset();
    return millisSince(t0);
}

// A browse list's page of a project drawn at random: its first twenty help IDs in the key the list
// reads, with the read-ahead a list asks for.
class Pages {
public:
    Pages(const std::string& path, int projects) : projects_(projects), station_(path, options()), ctx_(station_)
    {
        use_ = std::make_unique<TableUse>(ctx_, std::initializer_list<TableId>{TableId::Helpids});
    }
    // Milliseconds the page took; negative when it was short.
    double page()
    {
        const auto H = TableId::Helpids;
        char name[32];
        std::snprintf(name, sizeof name, "Project%05d", int(random_() % unsigned(projects_)));
        ctx_.clear(H);
        ctx_.set({H, HEL::PROJECTNAME}, fromUtf8(name));
        const auto t0 = Clock::now();
        ctx_.option(H, "QUICKSCAN=on");
        ctx_.option(H, "READAHEAD=" + std::to_string(PageRows));
        int n = 0;
        if (ctx_.setAtKey(H, HEL::HELPPROJECTKEY) == 0)
            while (n < PageRows && ctx_.next(H) == 0)
                ++n;
        ctx_.option(H, "QUICKSCAN=off");
        const double ms = millisSince(t0);
        return n == PageRows ? ms : -1;
    }

private:
    static DatabaseOptions options()
    {
        DatabaseOptions o;
        o.checkInBackground = false; // the bench starts the checks it measures beside the pages
        return o;
    }
    int projects_;
    std::mt19937 random_{7};
    Station station_;
    Context ctx_;
    std::unique_ptr<TableUse> use_;
};

// The mean of the calls without the slowest 2 in 100 (a call the scheduler took the processor from).
double trimmedMean(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t kept = std::max<size_t>(1, v.size() - v.size() / 50);
    double sum = 0;
    for (size_t i = 0; i < kept; ++i)
        sum += v[i];
    return sum / double(kept);
}

// Pages with no check running, and pages while one runs (started again whenever it ends), in
// rounds taking turns; the median of the rounds' figures.
bool pageFigures(Pages& pages, const std::string& path, double& alone, double& checked)
{
    std::vector<double> a, b;
    for (int round = 0; round < 5; ++round) {
        std::vector<double> calm, busy;
        for (int i = 0; i < 400; ++i)
            calm.push_back(pages.page());
        while (busy.size() < 400) {
            sqlite::FileChecker checker(path, identityOf(path), nullptr);
            while (busy.size() < 400 && !checker.passed() && !checker.damage())
                busy.push_back(pages.page());
        }
        if (std::count_if(calm.begin(), calm.end(), [](double t) { return t < 0; }) ||
            std::count_if(busy.begin(), busy.end(), [](double t) { return t < 0; }))
            return false;
        a.push_back(trimmedMean(calm));
        b.push_back(trimmedMean(busy));
    }
    alone = bench::median(a);
    checked = bench::median(b);
    return true;
}

// Opening the help IDs of the file, as a browse's first use does: with the check started (and
// left running: the figure is the open's own), and without.
double openMillis(const std::string& path, bool background)
{
    DatabaseOptions o;
    o.checkInBackground = background;
    Station station(path, o);
    Context ctx(station);
    const auto t0 = Clock::now();
    TableUse use(ctx, {TableId::Helpids});
    return millisSince(t0);
}

bool measure(const char* label, const std::string& path, int projects)
{
    std::vector<double> ours, raw;
    for (int pass = 0; pass < 3; ++pass) {
        ours.push_back(checkMillis(path));
        raw.push_back(rawCheckMillis(path));
    }
    if (bench::lowest(ours) <= 0 || bench::lowest(raw) <= 0) {
        std::fprintf(stderr, "%s: the check did not find the file sound\n", label);
        return false;
    }
    const std::string name = label;
    bool met = bench::atMost(name + ": whole-file check", "PRAGMA quick_check, same process", bench::median(ours),
                             bench::median(raw), "ms", 1.10);

    Pages pages(path, projects);
    double alone = 0, checked = 0;
    if (!pageFigures(pages, path, alone, checked)) {
        std::fprintf(stderr, "%s: a page came short\n", label);
        return false;
    }
    met = bench::atMost(name + ": browse page while checked", "same page, no check running", checked * 1000,
                        alone * 1000, "us", 1.5) &&
          met;

    std::vector<double> with, without;
    for (int pass = 0; pass < 7; ++pass) {
        with.push_back(openMillis(path, true));
        without.push_back(openMillis(path, false));
    }
    met = bench::atMost(name + ": open, check started", "open without the check", bench::median(with),
                        bench::median(without), "ms", 1.10) &&
          met;

    std::vector<double> stops;
    for (int pass = 0; pass < 7; ++pass)
        stops.push_back(stopMillis(path));
    met = bench::atMost(name + ": stop a check under way", "one frame", bench::highest(stops), 16.0, "ms", 1.0) && met;
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::FixtureOptions o = bench::fixtureOptions(argc, argv);
    struct Shape {
        const char* label;
        const char* file;
        int projects;
    };
    std::vector<Shape> shapes{{"1M", "quillbox_bench_check_1m.sqlite", 1000}};
    if (!o.quick)
        shapes.push_back({"10M", "quillbox_bench_check_10m.sqlite", 10000});
    bool met = true;
    for (const Shape& s : shapes) {
        const std::string path = (std::filesystem::path(o.dir) / s.file).string();
        if (!generate(path, s.projects)) {
            std::fprintf(stderr, "could not generate %s\n", path.c_str());
            return 2;
        }
        std::fprintf(stderr, "%s: %s, %lld bytes\n", s.label, path.c_str(),
                     static_cast<long long>(std::filesystem::file_size(path)));
        if (!measure(s.label, path, s.projects))
            met = false;
    }
    return met ? 0 : 1;
}
