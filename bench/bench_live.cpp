// Stations that see each other: the time from a save at one station to the row shown in another
// station's open list, p50 and p99, with 2, 10 and 50 stations on PostgreSQL and 2 and 10 on
// SQLite; and the CPU an idle station with an open list spends over a minute.
//
// Each other station is a process of its own: the program's station with its watcher and a help-ID
// list (the browse list the windows use, through a list-control double) that follows every change
// the watcher reports, as an open window does, and says when a saved record shows in its page. One
// station saves records one by one, each of which sorts to the top of that page.
//
// Goals: p99 at most 1 s at 50 stations; an idle station at most 0.5 % of a core. The anchor of
// each figure is its goal.
//
//   bench_live [--postgres CONNINFO] [--saves N] [--idle-seconds S]
//
// Without --postgres only SQLite is measured. With it, 50 stations also read the change counter
// instead of listening, as behind a pooler in transaction mode. A throwaway server:
//   bash scripts/pg_cluster.sh start /tmp/qbbench --durable  (its conninfo is in /tmp/qbbench/conninfo)
#include "browse/browse_list.h"
#include "data/change_watcher.h"
#include "data/context.h"
#include "dialogs/dialogs.h"
#include "store/text_qstring.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace qb;

namespace {

constexpr auto H = TableId::Helpids;
constexpr int PageRows = 20;
const char* const Project = "Bench";

std::int64_t nowNs()
{
    // CLOCK_MONOTONIC: one clock for every process of the machine.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each save sorts before the ones before it: it lands on the top row of the list's first page.
std::string itemOf(int k)
{
    char b[16];
    std::snprintf(b, sizeof b, "S%06d", 999999 - k);
    return b;
}

class QuietDialogs final : public Dialogs {
public:
    int message(const MessageRequest& r) override
    {
        std::fprintf(stderr, "message: %s\n", r.text.toUtf8().constData());
        return r.defaultButton;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override
    {
        return std::nullopt;
    }
    [[noreturn]] void halt(const QString& t) override
    {
        std::fprintf(stderr, "halt: %s\n", t.toUtf8().constData());
        std::exit(3);
    }
    void notice(const QString&, const QString&) override {}
};

// The list control as a window's paged list would be: a page of rows.
class PageControl final : public ListControl {
public:
    int pageSize() const override { return PageRows; }
    int highlighted() const override { return highlight_; }
    void highlight(int row) override { highlight_ = row; }
    void setRows(const std::vector<std::vector<Text>>& shown) override { rows = shown; }
    void setEnabled(bool) override {}
    void setThumb(int) override {}
    void setWaitCursor(bool) override {}
    void postNewSelection() override {}
    std::vector<std::vector<Text>> rows;

private:
    int highlight_ = 1;
};

ListParams helpIdList()
{
    ListParams p;
    p.table = H;
    p.key = HEL::HELPPROJECTKEY;
    p.rowFields = {{H, HEL::HELPIDS}, {H, HEL::PROCEDURENAME}, {H, HEL::PROJECTNAME}};
    p.shownFields = 2;
    p.rangeField = FieldRef{H, HEL::PROJECTNAME};
    p.locateField = {H, HEL::HELPIDS};
    return p;
}

// ---- a station that watches (a child process) ----

int runWatcher(int argc, char** argv, const DatabaseLocation& where, DatabaseOptions options, bool report)
{
    QCoreApplication app(argc, argv);
    QuietDialogs quiet;
    setDialogs(&quiet);
    Station station(where, options);
    Context ctx(station);
    TableUse use(ctx, {TableId::Projects, H});
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromUtf8(Project));
    PageControl control;
    BrowseList list(ctx, helpIdList(), control);
    list.reloadPage();
    std::string lastTop;
    auto look = [&] {
        const std::string top = control.rows.empty() ? std::string() : toUtf8(trimmed(control.rows.front().front()));
        if (top != lastTop && !top.empty() && report) {
            std::printf("seen %s %lld\n", top.c_str(), static_cast<long long>(nowNs()));
            std::fflush(stdout);
        }
        lastTop = top;
    };
    look();
    QObject::connect(&station.watcher(), &ChangeWatcher::changed, [&](TableSet tables) {
        if (tables & tableBit(H)) {
            list.followChange();
            look();
            // The user keeps the top row highlighted, where the saves arrive: the list follows the
            // highlighted record, which would otherwise hold the page once it reaches the bottom.
            control.highlight(1);
            list.loadBufferFromRow(1);
        }
    });
    station.watcher().follow();
    std::printf("ready\n");
    std::fflush(stdout);
    // Ends when the bench closes its input.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char c;
        if (::read(0, &c, 1) <= 0)
            app.quit();
    });
    return app.exec();
}

// ---- the bench ----

struct Config {
    const char* engine; // sqlite, postgres, or postgres-counter (no notices, as behind a pooler)
    DatabaseLocation where;
    int stations;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void figure(const std::string& name, const char* anchor, double ours, double anchorValue, const char* goal, bool met)
{
    std::printf("FIGURE\t%s\t%s\t%.4g\t%.4g\t%.3f\t%s\t%s\n", name.c_str(), anchor, ours, anchorValue,
                anchorValue > 0 ? ours / anchorValue : 0.0, goal, met ? "yes" : "no");
    std::fflush(stdout);
}

struct Child {
    std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
    std::string pending;
};

std::vector<Child> startWatchers(const QString& self, const Config& cfg, int n, bool report)
{
    std::vector<Child> out(static_cast<size_t>(n));
    for (Child& c : out) {
        c.p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        c.p->start(self, {report ? QStringLiteral("--watch") : QStringLiteral("--idle"),
                          QString::fromLatin1(cfg.engine), QString::fromStdString(cfg.where.name)});
    }
    for (Child& c : out) {
        QElapsedTimer t;
        t.start();
        bool ready = false;
        while (!ready && t.elapsed() < 30000) {
            if (!c.p->canReadLine())
                c.p->waitForReadyRead(100);
            while (!ready && c.p->canReadLine())
                ready = c.p->readLine().trimmed() == "ready";
        }
        if (!ready)
            std::fprintf(stderr, "a station did not start\n");
    }
    return out;
}

void stopWatchers(std::vector<Child>& children)
{
    for (Child& c : children)
        c.p->closeWriteChannel();
    for (Child& c : children)
        if (!c.p->waitForFinished(5000))
            c.p->kill();
}

// A save every `gapMs`, each timed from just before its commit until every other station shows it.
std::vector<double> measure(const QString& self, const Config& cfg, int saves, int gapMs)
{
    Station writer(cfg.where);
    Context ctx(writer);
    TableUse use(ctx, {TableId::Projects, H});
    ctx.clear(TableId::Projects);
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromUtf8(Project));
    if (ctx.getByKey(TableId::Projects, PRJ::PROJECTKEY) != 0)
        ctx.add(TableId::Projects);

    std::vector<Child> children = startWatchers(self, cfg, cfg.stations - 1, true);
    std::map<std::string, std::int64_t> savedAt;
    std::vector<double> latencies;
    const size_t wanted = static_cast<size_t>(saves) * children.size();
    auto collect = [&](int waitMs) {
        QElapsedTimer t;
        t.start();
        do {
            for (Child& c : children) {
                c.p->waitForReadyRead(0);
                while (c.p->canReadLine()) {
                    const QByteArray line = c.p->readLine().trimmed();
                    if (std::getenv("QB_BENCH_TRACE"))
                        std::fprintf(stderr, "%s\n", line.constData());
                    char item[32];
                    long long at = 0;
                    if (std::sscanf(line.constData(), "seen %31s %lld", item, &at) == 2)
                        if (const auto it = savedAt.find(item); it != savedAt.end())
                            latencies.push_back(static_cast<double>(at - it->second) / 1e9);
                }
            }
            QThread::msleep(1);
        } while (t.elapsed() < waitMs);
    };
    for (int k = 0; k < saves; ++k) {
        ctx.clear(H);
        ctx.set({H, HEL::HELPIDS}, fromUtf8(itemOf(k)));
        ctx.set({H, HEL::PROJECTNAME}, fromUtf8(Project));
        ctx.set({H, HEL::PROCEDURENAME}, T("bench"));
        const std::int64_t t0 = nowNs();
        savedAt[itemOf(k)] = t0;
        if (ctx.add(H) != 0)
            std::fprintf(stderr, "save %d failed: %s\n", k, ctx.error().text.c_str());
        collect(gapMs + k % 7 * 10); // saves spaced unevenly, so that they meet the watchers' steps anywhere
    }
    QElapsedTimer drain;
    drain.start();
    while (latencies.size() < wanted && drain.elapsed() < 5000)
        collect(50);
    if (latencies.size() < wanted)
        std::fprintf(stderr, "%s %d stations: %zu of %zu saves were not seen\n", cfg.engine, cfg.stations,
                     wanted - latencies.size(), wanted);
    stopWatchers(children);
    return latencies;
}

double cpuSeconds(qint64 pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the name: state is the 3rd; utime and stime the 14th and 15th.
    std::vector<std::string> fields;
    std::string cur;
    for (size_t i = close + 2; i < s.size(); ++i) {
        if (s[i] == ' ') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    if (fields.size() < 13)
        return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

void idle(const QString& self, const Config& cfg, int seconds)
{
    std::vector<Child> one = startWatchers(self, cfg, 1, false);
    const qint64 pid = one.front().p->processId();
    const double before = cpuSeconds(pid);
    QThread::sleep(static_cast<unsigned long>(seconds));
    const double used = cpuSeconds(pid) - before;
    stopWatchers(one);
    const double percent = used / seconds * 100.0;
    figure(std::string("idle_cpu_percent_") + cfg.engine, "0.5 % of a core", percent, 0.5, "<= 1", percent <= 0.5);
}

DatabaseLocation freshSchema(const std::string& conninfo)
{
    PGconn* c = PQconnectdb(conninfo.c_str());
    PQclear(PQexec(c, "SET client_min_messages = warning"));
    PQclear(PQexec(c, "DROP SCHEMA IF EXISTS qb_bench_live CASCADE; CREATE SCHEMA qb_bench_live"));
    PQfinish(c);
    return postgresServer(conninfo + " options='-csearch_path=qb_bench_live'");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && (std::strcmp(argv[1], "--watch") == 0 || std::strcmp(argv[1], "--idle") == 0)) {
        const bool server = std::strncmp(argv[2], "postgres", 8) == 0;
        DatabaseOptions options;
        options.changeNotices = std::strcmp(argv[2], "postgres-counter") != 0;
        return runWatcher(argc, argv, {server ? Engine::Postgres : Engine::Sqlite, argv[3]}, options,
                          std::strcmp(argv[1], "--watch") == 0);
    }
    QCoreApplication app(argc, argv);
    QuietDialogs quiet;
    setDialogs(&quiet);
    std::string conninfo;
    int saves = 40, idleSeconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--postgres") == 0)
            conninfo = argv[i + 1];
        else if (std::strcmp(argv[i], "--saves") == 0)
            saves = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::atoi(argv[i + 1]);
    }
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    std::vector<Config> configs;
    for (int n : {2, 10})
        configs.push_back({"sqlite", sqliteFile(QDir(dir.path()).filePath("live%1.sqlite").arg(n).toStdString()), n});
    if (!conninfo.empty()) {
        for (int n : {2, 10, 50})
            configs.push_back({"postgres", {}, n});
        configs.push_back({"postgres-counter", {}, 50});
    }
    for (Config& cfg : configs) {
        if (cfg.where.name.empty())
            cfg.where = freshSchema(conninfo);
        const std::vector<double> l = measure(self, cfg, saves, 300);
        const double p50 = percentile(l, 0.5), p99 = percentile(l, 0.99);
        std::printf("%s, %d stations: %zu showings, p50 %.0f ms, p99 %.0f ms, worst %.0f ms\n", cfg.engine,
                    cfg.stations, l.size(), p50 * 1000, p99 * 1000,
                    l.empty() ? 0.0 : *std::max_element(l.begin(), l.end()) * 1000);
        const std::string name = std::string("live_") + cfg.engine + "_" + std::to_string(cfg.stations);
        figure(name + "_p50_s", "1 s", p50, 1.0, "<= 1", p50 <= 1.0);
        figure(name + "_p99_s", "1 s", p99, 1.0, "<= 1", p99 <= 1.0 && !l.empty());
    }
    if (idleSeconds > 0) {
        idle(self, configs.front(), idleSeconds);
        if (!conninfo.empty()) {
            idle(self, configs[configs.size() - 2], idleSeconds);
            idle(self, configs.back(), idleSeconds);
        }
    }
    setDialogs(nullptr);
    return 0;
}
