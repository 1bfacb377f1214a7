// What an online backup of a large file costs the stations saving meanwhile: a station saves a help
// ID every 2 ms, first for as long as a backup takes without one running, then while the backup
// copies the file page for page; the longest save and the 99th percentile of each.
//
// Target: the longest save during the backup at most the longest without it plus one page step of
// the copy (the backup's read never holds a save up; a step is the most a save could wait behind).
// On one disk the copy's own flush at its end competes with the saves' for the device: with the
// directory on a tmpfs (/dev/shm) only what the engine makes a save wait for is left.
//
// Usage: bench_backup [directory for the generated file, default /tmp] [help IDs, default 400000]
// The generated file is kept and reused by later runs.
#include "data/context.h"
#include "data/tables.h"
#include "store/sqlite/sqlite_database.h"
#include "store/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace qb;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A file of `count` help IDs, made by the program and filled in one transaction.
bool makeFile(const std::string& path, int count)
{
    if (std::filesystem::exists(path))
        return true;
    {
        Station st(path);
        KeyedTable& t = st.table(TableId::Helpids);
        TableError err;
        if (t.create(err) != 0)
            return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    const std::string sql = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                            std::to_string(count) +
                            ") INSERT INTO helpids (helpids, projectname, procedurename, k_helpids, k_projectname) "
                            "SELECT printf('HLP_%07d', x), printf('Project%04d', x % 1000), 'Procedure of the help "
                            "ID', printf('HLP_%07d', x), printf('PROJECT%04d', x % 1000) FROM n";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

struct Saves {
    std::vector<double> ms;
    double longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double percentile(double p) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
    }
};

// A station saving every 2 ms until `stop`.
Saves save(const std::string& path, const std::string& name, const std::atomic<bool>& stop)
{
    Saves out;
    Station st(path);
    KeyedTable& t = st.table(TableId::Helpids);
    TableError err;
    if (t.open(err) != 0)
        return out;
    RecordBuffer rec;
    for (int n = 0; !stop; ++n) {
        rec.clear(t.def());
        rec.fields[HEL::HELPIDS] = fitted(fromUtf8(name + std::to_string(n)), 20);
        rec.fields[HEL::PROJECTNAME] = fitted(T("Bench"), 20);
        Cursor c;
        const auto start = Clock::now();
        if (t.add(c, rec, err) != 0) {
            std::printf("save refused: %s (%d)\n", err.text.c_str(), err.code);
            break;
        }
        out.ms.push_back(ms(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t.close();
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const int count = argc > 2 ? std::atoi(argv[2]) : 400000;
    const std::string path = dir + "/bench_backup_" + std::to_string(count) + ".sqlite";
    const std::string copy = dir + "/bench_backup_copy.sqlite";
    if (!makeFile(path, count)) {
        std::fprintf(stderr, "cannot make %s\n", path.c_str());
        return 1;
    }
    std::filesystem::remove(copy);

    // The backup alone, for its length and its steps.
    auto source = openSqliteDatabase(path);
    TableError err;
    int steps = 0;
    std::int64_t pages = 0;
    auto started = Clock::now();
    if (source->copyOnline(
            copy,
            [&](std::int64_t, std::int64_t total) {
                ++steps, pages = total;
                return true;
            },
            err) != 0) {
        std::fprintf(stderr, "backup failed: %s\n", err.text.c_str());
        return 1;
    }
    const double alone = ms(Clock::now() - started);
    std::filesystem::remove(copy);
    const double step = alone / std::max(1, steps - 1);

    // The same length of saving without a backup, then with one.
    std::atomic<bool> stop{false};
    Saves quiet;
    // Names of this run's own: the file is kept from run to run.
    const std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000);
    std::thread without([&] { quiet = save(path, "Q" + run + "-", stop); });
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::max(alone, 500.0)));
    stop = true;
    without.join();

    stop = false;
    Saves during;
    std::thread with([&] { during = save(path, "B" + run + "-", stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    started = Clock::now();
    const int rc = source->copyOnline(copy, nullptr, err);
    const double backup = ms(Clock::now() - started);
    stop = true;
    with.join();
    std::filesystem::remove(copy);
    if (rc != 0) {
        std::fprintf(stderr, "backup failed: %s\n", err.text.c_str());
        return 1;
    }

    std::printf("file: %d help IDs, %lld pages of 4 KB; backup alone %.0f ms in %d steps (%.2f ms a step)\n", count,
                static_cast<long long>(pages), alone, steps, step);
    std::printf("saves without a backup: %zu, longest %.2f ms, 99th percentile %.2f ms\n", quiet.ms.size(),
                quiet.longest(), quiet.percentile(0.99));
    std::printf("saves during the backup (%.0f ms): %zu, longest %.2f ms, 99th percentile %.2f ms\n", backup,
                during.ms.size(), during.longest(), during.percentile(0.99));
    const bool met = !quiet.ms.empty() && !during.ms.empty() && during.longest() <= quiet.longest() + step;
    std::printf("target: longest during <= longest without + one step (%.2f ms): %s\n", quiet.longest() + step,
                met ? "met" : "NOT met");
    return met ? 0 : 2;
}
