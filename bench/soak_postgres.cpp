// Stations at scale on the PostgreSQL store: N stations, each a process of its own with its own
// connection, change and delete the same few dozen help IDs of one project through the guarded
// writes the forms use, as fast as they can with a short pause for "typing" between reading a
// record and saving it; a deleted record is inserted again as a user would. Every station logs
// what it read and what it saved; at the end the logs are checked against the table:
//
//   - the saves of a record form one chain: each one replaced exactly the version the one before
//     it wrote (two saves of the same version would be a lost update);
//   - the last version of the chain is the one stored, or a delete took the record and it is gone;
//   - every refusal is counted by its cause, and the latency of each save (p50, p99) is given.
//
// Usage: soak_postgres [--unguarded] [--pooled] CONNINFO [SECONDS [STATIONS...]]
//   SECONDS per run (60 unless given); STATIONS the station counts to run in turn (5 10 20 50
//   unless given). The table is made afresh in the schema qb_soak of that database for each run.
//   A throwaway server: bash scripts/pg_cluster.sh start /tmp/qbsoak --durable.
//   --unguarded writes changes over the record without the guard, to show that the check finds
//   the updates that are then lost.
//   --pooled: CONNINFO names a connection pooler, which passes no search path on: the table is made
//   afresh in the database's own default schema instead. 200 stations through PgBouncer in
//   transaction mode with 20 server connections:
//     bash scripts/pgbouncer.sh start /tmp/qbsoak-pool /tmp/qbsoak transaction 20
//     soak_postgres --pooled "$(cat /tmp/qbsoak-pool/conninfo)" 60 200
//   Each run ends with the figure of its save's p99 against the goal, 15 ms.
#include "data/context.h"
#include "data/guarded.h"
#include "dialogs/dialogs.h"
#include "figures.h"
#include "store/text_qstring.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qb;

namespace {

constexpr int Records = 40; // the help IDs every station works on
const char* const Project = "Soak";
const char* const Schema = "qb_soak";
const char* const Initial = "initial";
bool unguarded = false;
bool pooled = false;
constexpr double SaveP99GoalMs = 15;

std::string helpId(int i)
{
    char b[16];
    std::snprintf(b, sizeof b, "IDH_%03d", i);
    return b;
}

std::string withSchema(const std::string& conninfo)
{
    return pooled ? conninfo : conninfo + " options='-csearch_path=" + Schema + "'";
}

std::string trimmedUtf8(const Text& t)
{
    return toUtf8(trimmed(t));
}

// What a refused save told the user, as one word per cause; the station counts them.
class CountingDialogs final : public Dialogs {
public:
    std::string lastCause;
    int message(const MessageRequest& r) override
    {
        const QString& t = r.text;
        if (t.contains(QLatin1String("was changed by another station")))
            lastCause = "changed";
        else if (t.contains(QLatin1String("Changed/Deleted by Another Station")) ||
                 t.contains(QLatin1String("Deleted by Another Station")))
            lastCause = "deleted";
        else if (t.contains(QLatin1String("Changed by Another Station")))
            lastCause = "key changed";
        else if (t.contains(QLatin1String("Database Busy")))
            lastCause = "busy";
        else if (t.contains(QLatin1String("Unreachable")))
            lastCause = "unreachable";
        else
            lastCause = "other: " + r.text.left(120).toStdString();
        return AnswerOk;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override { return {}; }
    [[noreturn]] void halt(const QString& text) override
    {
        std::fprintf(stderr, "station halted: %s\n", qPrintable(text));
        _exit(3);
    }
    void notice(const QString&, const QString&) override {}
};

bool run(PGconn* c, const std::string& sql)
{
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
    PQclear(r);
    return ok;
}

// A fresh table of the records, every one at its initial version.
bool prepare(const std::string& conninfo)
{
    PGconn* c = PQconnectdb(conninfo.c_str());
    const bool ok =
        PQstatus(c) == CONNECTION_OK && run(c, "SET client_min_messages = warning") &&
        run(c, pooled ? std::string("DROP TABLE IF EXISTS helpids")
                      : std::string("DROP SCHEMA IF EXISTS ") + Schema + " CASCADE; CREATE SCHEMA " + Schema);
    if (!ok)
        std::fprintf(stderr, "prepare: %s", PQerrorMessage(c));
    PQfinish(c);
    if (!ok)
        return false;
    Station st(postgresServer(withSchema(conninfo)));
    Context ctx(st);
    TableUse use(ctx, {TableId::Helpids});
    for (int i = 0; i < Records; ++i) {
        ctx.clear(TableId::Helpids);
        ctx.set({TableId::Helpids, HEL::HELPIDS}, fromUtf8(helpId(i)));
        ctx.set({TableId::Helpids, HEL::PROJECTNAME}, fromUtf8(Project));
        ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, fromUtf8(Initial));
        if (ctx.add(TableId::Helpids) != 0) {
            std::fprintf(stderr, "seed: %s\n", ctx.error().text.c_str());
            return false;
        }
    }
    return true;
}

// One station's run. Its log, a line per event:
//   U id previous new micros    a change saved            R U id cause micros   a change refused
//   D id previous micros        a delete done             R D id cause micros   a delete refused
//   A id new micros             a record inserted again   R A name cause        an insert refused
void station(int number, const std::string& conninfo, int seconds, int goFd, const std::string& logPath)
{
    CountingDialogs dialogs;
    setDialogs(&dialogs);
    std::ofstream log(logPath);
    Station st(postgresServer(withSchema(conninfo)));
    Context ctx(st);
    TableUse use(ctx, {TableId::Helpids});
    std::mt19937 random(static_cast<unsigned>(number * 7919 + 17));
    char go = 0;
    if (read(goFd, &go, 1) < 0)
        _exit(4);
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto micros = [](Clock::time_point t0) {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    };
    long serial = 0;
    while (Clock::now() < end) {
        const std::string name = helpId(int(random() % Records));
        // The form takes the record over ...
        ctx.clear(TableId::Helpids);
        ctx.set({TableId::Helpids, HEL::HELPIDS}, fromUtf8(name));
        ctx.set({TableId::Helpids, HEL::PROJECTNAME}, fromUtf8(Project));
        char tag[48]; // the version this station would save: its number and a serial
        std::snprintf(tag, sizeof tag, "s%d.%ld", number, ++serial);
        if (ctx.getByKey(TableId::Helpids, HEL::HELPPROJECTKEY) != 0) {
            if (ctx.errorCode() != RecordNotAvailable) {
                log << "R A " << name << " read:" << ctx.errorCode() << '\n';
                continue;
            }
            // Gone: the user enters it again.
            ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, fromUtf8(tag));
            if (ctx.add(TableId::Helpids) == 0)
                log << "A " << ctx.cursor(TableId::Helpids).current << ' ' << tag << '\n';
            else
                log << "R A " << name << ' ' << (ctx.errorCode() == DuplicateKey ? "duplicate" : "failed") << '\n';
            continue;
        }
        const std::int64_t id = ctx.cursor(TableId::Helpids).current;
        const RecordBuffer saved = ctx.rec(TableId::Helpids);
        const std::string previous = trimmedUtf8(saved.fields[HEL::PROCEDURENAME]);
        // ... the user types for a moment ...
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        dialogs.lastCause.clear();
        const auto t0 = Clock::now();
        if (random() % 5 == 0) {
            if (GuardedDelete(ctx, TableId::Helpids) == 0)
                log << "D " << id << ' ' << previous << ' ' << micros(t0) << '\n';
            else
                log << "R D " << id << ' ' << dialogs.lastCause << '\n';
        } else {
            ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, fromUtf8(tag));
            const int rc = unguarded ? ctx.put(TableId::Helpids) : GuardedUpdate(ctx, TableId::Helpids, saved);
            if (rc == 0)
                log << "U " << id << ' ' << previous << ' ' << tag << ' ' << micros(t0) << '\n';
            else
                log << "R U " << id << ' ' << micros(t0) << ' ' << dialogs.lastCause << '\n';
        }
    }
    log.flush();
    _exit(log ? 0 : 5);
}

double percentile(std::vector<long>& v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]) / 1000.0;
}

struct Outcome {
    long changes = 0, deletes = 0, adds = 0;
    std::map<std::string, long> refused; // "change: changed", "delete: deleted", ...
    std::vector<long> saveMicros, deleteMicros;
    long lost = 0;   // saves not in the chain of their record, or not stored at the end
    long strays = 0; // records stored that no log accounts for
    std::vector<std::string> problems;
};

// The table at the end: the version each record holds, by identity.
std::map<std::int64_t, std::string> storedVersions(const std::string& conninfo, std::int64_t& count)
{
    std::map<std::int64_t, std::string> out;
    Station st(postgresServer(withSchema(conninfo)));
    Context ctx(st);
    TableUse use(ctx, {TableId::Helpids});
    count = 0;
    if (ctx.setStart(TableId::Helpids, HEL::HELPPROJECTKEY) == 0)
        while (ctx.next(TableId::Helpids) == 0) {
            ++count;
            out[ctx.cursor(TableId::Helpids).current] =
                trimmedUtf8(ctx.rec(TableId::Helpids).fields[HEL::PROCEDURENAME]);
        }
    return out;
}

Outcome check(const std::vector<std::string>& logs, const std::map<std::int64_t, std::string>& initial,
              const std::string& conninfo)
{
    Outcome o;
    struct Save {
        std::string previous, next;
    };
    std::map<std::int64_t, std::vector<Save>> saves;
    std::map<std::int64_t, std::string> born = initial; // the first version of every record
    std::set<std::int64_t> deleted;
    for (const std::string& path : logs) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string kind;
            s >> kind;
            if (kind == "U") {
                std::int64_t id;
                Save save;
                long us;
                s >> id >> save.previous >> save.next >> us;
                saves[id].push_back(save);
                o.saveMicros.push_back(us);
                ++o.changes;
            } else if (kind == "D") {
                std::int64_t id;
                std::string previous;
                long us;
                s >> id >> previous >> us;
                if (!deleted.insert(id).second)
                    o.problems.push_back("record " + std::to_string(id) + " deleted twice");
                o.deleteMicros.push_back(us);
                ++o.deletes;
            } else if (kind == "A") {
                std::int64_t id;
                std::string version;
                s >> id >> version;
                if (!born.emplace(id, version).second)
                    o.problems.push_back("identity " + std::to_string(id) + " used again");
                ++o.adds;
            } else if (kind == "R") {
                std::string op, rest;
                s >> op;
                std::int64_t id;
                std::string name;
                long us = 0;
                if (op == "U")
                    s >> id >> us;
                else
                    s >> name;
                std::getline(s, rest);
                rest.erase(0, rest.find_first_not_of(' '));
                if (op == "U")
                    o.saveMicros.push_back(us);
                o.refused[std::string(op == "U" ? "change" : op == "D" ? "delete" : "insert") + ": " + rest]++;
            }
        }
    }
    std::int64_t rows = 0;
    const auto stored = storedVersions(conninfo, rows);
    for (const auto& [id, chain] : saves) {
        // Follow the record's versions from its first: each save must have replaced the last one.
        std::map<std::string, std::string> after;
        for (const Save& s : chain)
            if (!after.emplace(s.previous, s.next).second) {
                ++o.lost;
                o.problems.push_back("record " + std::to_string(id) + ": two saves replaced version " + s.previous);
            }
        auto b = born.find(id);
        if (b == born.end()) {
            o.lost += long(chain.size());
            o.problems.push_back("record " + std::to_string(id) + " saved but never read from the table");
            continue;
        }
        std::string version = b->second;
        size_t steps = 0;
        for (auto it = after.find(version); it != after.end() && steps <= chain.size(); it = after.find(version)) {
            version = it->second;
            ++steps;
        }
        if (steps != after.size()) {
            o.lost += long(after.size() - steps);
            o.problems.push_back("record " + std::to_string(id) + ": " + std::to_string(after.size() - steps) +
                                 " saves outside its chain of versions");
        }
        const auto now = stored.find(id);
        if (deleted.count(id)) {
            if (now != stored.end())
                o.problems.push_back("record " + std::to_string(id) + " deleted but still stored");
        } else if (now == stored.end() || now->second != version) {
            ++o.lost;
            o.problems.push_back("record " + std::to_string(id) + ": its last save " + version + " is not stored (" +
                                 (now == stored.end() ? std::string("gone") : now->second) + ")");
        }
    }
    for (const auto& [id, version] : stored) {
        if (!born.count(id))
            ++o.strays;
        else if (!saves.count(id) && version != born.at(id)) {
            ++o.lost;
            o.problems.push_back("record " + std::to_string(id) + " holds " + version + ", which no station saved");
        }
        if (deleted.count(id))
            o.problems.push_back("record " + std::to_string(id) + " still stored after its delete");
    }
    for (const auto& [id, version] : born)
        if (!deleted.count(id) && !stored.count(id))
            o.problems.push_back("record " + std::to_string(id) + " vanished without a delete");
    if (rows != std::int64_t(stored.size()))
        o.problems.push_back("the table's rows and identities differ");
    return o;
}

bool soak(const std::string& conninfo, int stations, int seconds, bool& clean)
{
    if (!prepare(conninfo))
        return false;
    std::int64_t rows = 0;
    const auto initial = storedVersions(conninfo, rows);
    char dirTemplate[] = "/tmp/qb-soak-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir)
        return false;
    int go[2];
    if (pipe(go) != 0)
        return false;
    std::vector<pid_t> children;
    std::vector<std::string> logs;
    for (int i = 0; i < stations; ++i) {
        logs.push_back(std::string(dir) + "/station-" + std::to_string(i));
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            station(i, conninfo, seconds, go[0], logs.back());
        }
        children.push_back(pid);
    }
    close(go[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 20 * stations)); // connected and open
    close(go[1]);                                                                // all start together
    bool allEnded = true;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "station %d ended with status %d\n", int(pid), status);
            allEnded = false;
        }
    }
    Outcome o = check(logs, initial, conninfo);
    for (const auto& l : logs)
        std::remove(l.c_str());
    rmdir(dir);

    long refusedChanges = 0, refusedDeletes = 0;
    std::string causes;
    for (const auto& [cause, n] : o.refused) {
        if (cause.rfind("change", 0) == 0)
            refusedChanges += n;
        else if (cause.rfind("delete", 0) == 0)
            refusedDeletes += n;
        causes += (causes.empty() ? "" : "; ") + cause + " " + std::to_string(n);
    }
    const double p50 = percentile(o.saveMicros, 0.50), p99 = percentile(o.saveMicros, 0.99);
    const double d50 = percentile(o.deleteMicros, 0.50), d99 = percentile(o.deleteMicros, 0.99);
    std::printf("%8d %9ld %9ld %9ld %9ld %7ld %8.2f %8.2f %8.2f %8.2f %6ld %6ld\n", stations, o.changes, refusedChanges,
                o.deletes, refusedDeletes, o.adds, p50, p99, d50, d99, o.lost, o.strays);
    std::printf("         refused: %s\n", causes.empty() ? "none" : causes.c_str());
    for (size_t i = 0; i < o.problems.size() && i < 20; ++i)
        std::printf("         PROBLEM: %s\n", o.problems[i].c_str());
    std::fflush(stdout);
    char name[96];
    std::snprintf(name, sizeof name, "soak, %d stations%s: save p99", stations,
                  pooled ? " through a pooler" : " straight to the server");
    bench::printFigure(name, "goal", bench::value(p99, "ms"), bench::value(SaveP99GoalMs, "ms"), p99 / SaveP99GoalMs,
                       "<= 1.00", p99 <= SaveP99GoalMs);
    clean = clean && allEnded && o.lost == 0 && o.strays == 0 && o.problems.empty();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
        if (std::strcmp(argv[1], "--unguarded") == 0)
            unguarded = true;
        else if (std::strcmp(argv[1], "--pooled") == 0)
            pooled = true;
        else
            argc = 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak_postgres [--unguarded] [--pooled] CONNINFO [SECONDS [STATIONS...]]\n");
        return 2;
    }
    const std::string conninfo = argv[1];
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {5, 10, 20, 50};
    std::printf("%s, %d records of one project, %d s per run; times in ms\n",
                shownLocation(postgresServer(conninfo)).c_str(), Records, seconds);
    std::printf("%8s %9s %9s %9s %9s %7s %8s %8s %8s %8s %6s %6s\n", "stations", "changes", "refused", "deletes",
                "refused", "adds", "save p50", "save p99", "del p50", "del p99", "lost", "stray");
    bool clean = true;
    for (int n : counts)
        if (!soak(conninfo, n, seconds, clean))
            return 2;
    std::printf("%s\n", clean ? "no lost update: every save is in its record's chain and the last one stored"
                              : "PROBLEMS found");
    return clean ? 0 : 1;
}
