#pragma once
// A database of its own for one test, on either engine: a SQLite file in a temporary folder, or a
// schema of its own in the database of the test command's PostgreSQL cluster (found through
// QUILLBOX_TEST_PG_STATE, the folder scripts/pg_cluster.sh keeps its state in). Dropped with the
// object. Raw SQL runs through a connection of its own, as another program's would.
#include "store/select/database_location.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qbtest {

using qb::Engine;

const char* engineName(Engine e); // "sqlite", "postgres"

// How a PostgreSQL store is reached: straight, or through the test command's connection pooler
// (PgBouncer, scripts/pgbouncer.sh) in one of its modes, found through QUILLBOX_TEST_POOLER_STATE.
enum class Pooler { None, Transaction, Session };

// An engine, and for PostgreSQL the way to the server.
struct Backend {
    Backend(Engine e, Pooler p = Pooler::None) : engine(e), pooler(p) {} // NOLINT: an engine is one
    Engine engine;
    Pooler pooler;
    bool operator==(Engine e) const { return engine == e; }
};

// The cluster the test command started: its connection string (as the program's superuser, over
// its Unix socket) and the folder of its state; empty when there is none.
std::string clusterConninfo();
QString clusterState();
int clusterPort(); // its TCP port on 127.0.0.1, where it asks for a password
// The script that starts, halts, resumes and stops clusters.
QString clusterScript();

class TestStore {
public:
    // `fileName`: the SQLite file's name in its folder. Through a pooler the store is a database of
    // its own on the cluster (a pooler passes no search path on), made with as many server
    // connections in the pool as it has room for, so that each transaction of a station lands on
    // another than the one before.
    explicit TestStore(Backend backend, const QString& fileName = QStringLiteral("tallydb.sqlite"));
    ~TestStore();
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    // False (with the reason) when the store could not be made: no cluster, for one.
    bool ready() const { return problem_.isEmpty(); }
    const QString& problem() const { return problem_; }

    Engine engine() const { return where_.engine; }
    const qb::DatabaseLocation& location() const { return where_; }
    std::unique_ptr<qb::Database> open(qb::DatabaseOptions options = {}) const;
    // The SQLite file's path; for PostgreSQL the schema's name (through a pooler the database's).
    QString path() const { return QString::fromStdString(engine() == Engine::Sqlite ? where_.name : schema_); }
    // For PostgreSQL: the store straight on the server, as another program reaches it.
    const std::string& direct() const { return direct_; }
    QString folder() const { return dir_.path(); }

    // Runs SQL (several statements allowed); the engine's message, empty on success.
    QString exec(const QString& sql) const;
    // The first column of the first row of a query; -1 when it fails or has no row.
    qint64 queryInt(const QString& sql) const;
    // The first column of every row.
    QStringList queryTexts(const QString& sql) const;
    // Runs SQL as another station would, in a process of its own for SQLite (an open and close in
    // this process would drop its stations' locks on the file): every row of the last result, its
    // columns joined by "|". An error gives {"error: <message>"}.
    QStringList otherStation(const QString& sql) const;

private:
    void makeDatabase(Pooler pooler);

    qb::DatabaseLocation where_;
    QTemporaryDir dir_;
    std::string schema_;
    std::string database_; // the database of its own, through a pooler
    std::string direct_;
    QString problem_;
};

// A connection of another program's to a PostgreSQL test store that stays open between commands,
// so that it can hold a transaction (and its locks) while the test goes on.
class RawSession {
public:
    explicit RawSession(const TestStore& store);
    ~RawSession();
    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;
    QString exec(const QString& sql); // the server's message, empty on success

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A PostgreSQL cluster of a test's own, so that stopping it disturbs no other test. Its state is
// kept inside the test command's, whose clean-up stops it should the test not get that far. It
// syncs its commits to disk, so that a crash keeps what was committed.
class PrivateCluster {
public:
    PrivateCluster();
    ~PrivateCluster();
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;
    bool ok() const { return ok_; }
    bool halt() const;   // stopped at once, as by a crash
    bool resume() const; // started again, same socket and port
    std::string conninfo() const;
    // Every process of the server stopped (SIGSTOP): it takes connections and requests and
    // answers none, as a machine that hangs; thaw() lets them go on.
    bool freeze();
    bool thaw();

private:
    QString state_;
    bool ok_ = false;
    std::vector<pid_t> frozen_;
};

} // namespace qbtest
