// The longest time the GUI thread is held while the store waits: a save while another station holds
// the SQLite file's write lock (the save waits its 2 seconds), a save while the server process of
// the session is stopped (it waits for an answer until the statement's time and a second are out),
// and the one-time upgrade of a help-ID table of the earlier layout with 1,000,000 records. Each
// runs through the station as a window runs it (GuardedUpdate, OpenTable), with the waiting window
// of the program, while a probe on another thread posts a call to the GUI thread every millisecond
// and notes how long each waited. The anchor is the same operation run on the GUI thread itself, as
// the program ran it before it had a store thread: the whole wait is one stall. Goal: 16 ms, one
// frame. Beside them, how long Cancel takes to end a wait (goal: 100 ms).
//
// Usage: bench_waits [--dir DIR] [--quick] [--server CONNINFO]
//   --dir DIR          where the earlier-layout file is kept for later runs (default /tmp)
//   --quick            an upgrade of 100,000 records instead of 1,000,000
//   --server CONNINFO  the PostgreSQL server of the stopped-server save (the schema
//                      qb_bench_waits is made there); without it that save is left out
//   Runs with QT_QPA_PLATFORM=offscreen where there is no display.
#include "../tests/data/earlier_layout.h"
#include "../tests/support/stall_probe.h"
#include "data/context.h"
#include "data/guarded.h"
#include "dialogs/dialogs.h"
#include "dialogs/waiting.h"
#include "store/text.h"
#include "ui/waiting_window.h"

#include "figures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qb;

namespace {

constexpr TableId H = TableId::Helpids;
constexpr double FrameMs = 16;
constexpr double CancelGoalMs = 100;

using Clock = std::chrono::steady_clock;

// Answers every message with OK (the refusals the saves end with) and notes when the first came.
class Answers final : public Dialogs {
public:
    int message(const MessageRequest&) override
    {
        if (!told)
            toldAt = Clock::now();
        told = true;
        return AnswerOk;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override { return {}; }
    [[noreturn]] void halt(const QString& text) override
    {
        std::fprintf(stderr, "halted: %s\n", qPrintable(text));
        std::exit(2);
    }
    void notice(const QString&, const QString&) override {}
    bool told = false;
    Clock::time_point toldAt;
};

Answers answers;

// Another station holding the file's write lock: a process of its own (a lock taken in this one
// would be this process's own), told over a pipe to take it ('L') and to let it go ('U'). Made
// before the program's threads, as a process forked from a single thread.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            serve(path, toChild[0], fromChild[1]);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        out_ = toChild[1];
        in_ = fromChild[0];
    }
    ~LockHolder()
    {
        if (pid_ <= 0)
            return;
        ::close(out_);
        ::waitpid(pid_, nullptr, 0);
        ::close(in_);
    }
    bool take() { return ask('L'); }
    bool letGo() { return ask('U'); }

private:
    bool ask(char c)
    {
        char answer = 0;
        return pid_ > 0 && ::write(out_, &c, 1) == 1 && ::read(in_, &answer, 1) == 1 && answer == c;
    }
    static void serve(const std::string& path, int in, int out)
    {
        sqlite3* db = nullptr;
        char c = 0;
        while (::read(in, &c, 1) == 1) {
            // The file is made after the holder: it is opened when first asked for.
            if (!db && sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
                sqlite3_busy_timeout(db, 10000);
            const bool ok =
                sqlite3_exec(db, c == 'L' ? "BEGIN IMMEDIATE" : "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = ok ? c : '!';
            if (::write(out, &answer, 1) != 1)
                break;
        }
        sqlite3_close(db);
    }
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

// A station with one help ID it has read, as a form has it before a save.
struct Saver {
    explicit Saver(DatabaseLocation where) : station(std::move(where)), ctx(station), use(ctx, {H})
    {
        ctx.clear(H);
        ctx.set({H, HEL::HELPIDS}, fitted(T("HLP_BENCH"), fieldWidth({H, HEL::HELPIDS})));
        if (ctx.getByKey(H, 0) != 0) {
            ctx.clear(H);
            ctx.set({H, HEL::HELPIDS}, fitted(T("HLP_BENCH"), fieldWidth({H, HEL::HELPIDS})));
            ctx.add(H);
        }
        saved = ctx.rec(H);
    }
    // The guarded write of a form's OK: refused here, as the obstacle stands in its way.
    bool save()
    {
        ctx.rec(H) = saved;
        return GuardedUpdate(ctx, H, saved) == 0;
    }
    Station station;
    Context ctx;
    TableUse use;
    RecordBuffer saved;
};

// The longest stall while `work` runs on the GUI thread, in milliseconds.
double longestStall(const std::function<void()>& work)
{
    qbtest::StallProbe probe;
    probe.start();
    work();
    QApplication::processEvents(); // the probe's last call, if it waited for the work
    probe.stop();
    return probe.longestMs();
}

// How long Cancel, pressed once the waiting window is up, takes until the save is refused.
double cancelTime(const std::function<void()>& save)
{
    Clock::time_point pressed{};
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        ProgressWindow* w = qtWaitingWindow().window();
        if (pressed != Clock::time_point{} || !w || !w->isVisible())
            return;
        pressed = Clock::now();
        w->controlAs<QAbstractButton>(ProgressWindow::CancelButton)->click();
    });
    watcher.start(5);
    answers.told = false;
    save();
    endCancelledStep();
    if (pressed == Clock::time_point{} || !answers.told)
        return -1;
    return std::chrono::duration<double, std::milli>(answers.toldAt - pressed).count();
}

std::string lockFile(const std::string& dir)
{
    return dir + "/qb_bench_waits_lock.sqlite";
}

bool met = true; // every goal

void stallFigure(const std::string& name, double ours, double anchor);
void cancelFigure(const std::string& name, double ms, double wait);

bool heldLockSave(const std::string& dir, LockHolder& holder)
{
    const std::string path = lockFile(dir);
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
    Saver s(sqliteFile(path));
    TableError err;
    KeyedTable& table = s.station.table(H);
    auto held = [&](const std::function<void()>& work) {
        if (!holder.take())
            return false;
        work();
        return holder.letGo();
    };
    double ours = 0, anchor = 0, cancel = -1;
    const bool ok = held([&] { ours = longestStall([&] { s.save(); }); }) && held([&] {
                        anchor = longestStall([&] { table.begin(2, err); });
                        table.rollback(err);
                    }) &&
                    held([&] { cancel = cancelTime([&] { s.save(); }); });
    if (!ok)
        return false;
    stallFigure("longest GUI stall, save with the file lock held (2 s wait)", ours, anchor);
    cancelFigure("Cancel to refusal, save with the file lock held", cancel, 2000);
    return true;
}

struct PgConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};

std::string firstValue(PGconn* c, const std::string& sql)
{
    PGresult* r = PQexec(c, sql.c_str());
    std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return out;
}

bool stoppedServerSave(const std::string& server)
{
    const std::string schema = "qb_bench_waits";
    std::unique_ptr<PGconn, PgConnFree> admin(PQconnectdb(server.c_str()));
    if (PQstatus(admin.get()) != CONNECTION_OK) {
        std::fprintf(stderr, "no server: %s", PQerrorMessage(admin.get()));
        return false;
    }
    PQclear(PQexec(admin.get(), ("SET client_min_messages = warning; DROP SCHEMA IF EXISTS " + schema +
                                 " CASCADE; CREATE SCHEMA " + schema)
                                    .c_str()));
    Saver s(postgresServer(server + " options='-csearch_path=" + schema + "' application_name=" + schema));
    // The server process of the station's session, stopped while `work` runs.
    auto stopped = [&](const std::function<void()>& work) {
        // A session, made again when the last one was given up.
        Context reader(s.station);
        reader.setStart(H, 0);
        reader.next(H);
        const std::string pid = firstValue(admin.get(), "SELECT pid FROM pg_stat_activity WHERE application_name = '" +
                                                            schema + "' AND pid <> pg_backend_pid()");
        if (pid.empty() || ::kill(std::stoi(pid), SIGSTOP) != 0)
            return false;
        work();
        ::kill(std::stoi(pid), SIGCONT);
        return true;
    };
    TableError err;
    KeyedTable& table = s.station.table(H);
    double ours = 0, anchor = 0, cancel = -1;
    const Position where = s.ctx.position(H, 0);
    const bool ok =
        stopped([&] { ours = longestStall([&] { s.save(); }); }) &&
        stopped([&] { anchor = longestStall([&] { table.reget(s.ctx.cursor(H), where, s.ctx.rec(H), err); }); }) &&
        stopped([&] { cancel = cancelTime([&] { s.save(); }); });
    if (!ok)
        return false;
    const double wait = DatabaseOptions().statementTimeoutMs + 1000;
    stallFigure("longest GUI stall, save with the server process stopped (5 s wait)", ours, anchor);
    cancelFigure("Cancel to refusal, save with the server process stopped", cancel, wait);
    return true;
}

// A help-ID table as earlier versions made it (ids the engine reuses), of `count` records; made
// once and kept in `dir`.
std::string earlierLayoutFile(const std::string& dir, int count)
{
    const std::string path = dir + "/qb_bench_waits_earlier_" + std::to_string(count) + ".sqlite";
    if (std::filesystem::exists(path))
        return path;
    const std::string making = path + ".making";
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(making + suffix);
    if (!datatest::makeEarlierHelpIds(making, count, 1000))
        return {};
    std::filesystem::remove(making + "-wal");
    std::filesystem::remove(making + "-shm");
    std::filesystem::rename(making, path);
    return path;
}

bool upgrade(const std::string& dir, int count)
{
    const std::string earlier = earlierLayoutFile(dir, count);
    if (earlier.empty())
        return false;
    auto copy = [&](const char* name) {
        const std::string to = dir + "/" + name;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(to + suffix);
        std::filesystem::copy_file(earlier, to);
        return to;
    };
    double ours = 0, anchor = 0;
    {
        Station st(copy("qb_bench_waits_upgrade_ours.sqlite"));
        Context ctx(st);
        ours = longestStall([&] { TableUse use(ctx, {H}); });
    }
    {
        Station st(copy("qb_bench_waits_upgrade_anchor.sqlite"));
        TableError err;
        anchor = longestStall([&] {
            st.table(H).open(err);
            st.table(H).close();
        });
        if (err.code != 0)
            return false;
    }
    const std::string n = count >= 1000000 ? std::to_string(count / 1000000) + ",000,000" : std::to_string(count);
    stallFigure("longest GUI stall, upgrade of the earlier layout, " + n + " records", ours, anchor);
    return true;
}

void stallFigure(const std::string& name, double ours, double anchor)
{
    const bool ok = ours <= FrameMs;
    met = met && ok;
    bench::printFigure(name, "the same on the GUI thread", bench::value(ours, "ms"), bench::value(anchor, "ms"),
                       ours / anchor, "<= 16 ms", ok);
}

void cancelFigure(const std::string& name, double ms, double wait)
{
    const bool ok = ms >= 0 && ms <= CancelGoalMs;
    met = met && ok;
    bench::printFigure(name, "the wait it ends", bench::value(ms, "ms"), bench::value(wait, "ms"), ms / wait,
                       "<= 100 ms", ok);
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = "/tmp", server;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc)
            server = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_waits [--dir DIR] [--quick] [--server CONNINFO]\n");
            return 2;
        }
    }
    std::filesystem::create_directories(dir);
    LockHolder holder(lockFile(dir));
    QApplication app(argc, argv);
    setDefaultDialogs(&answers);
    setWaitingWindow(&qtWaitingWindow());
    bool ran = heldLockSave(dir, holder);
    if (!server.empty())
        ran = stoppedServerSave(server) && ran;
    ran = upgrade(dir, quick ? 100000 : 1000000) && ran;
    if (!ran)
        return 2;
    return met ? 0 : 1;
}
