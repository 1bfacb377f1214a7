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

// The cluster the test command started: its connection string (as the program's superuser, over
// its Unix socket) and the folder of its state; empty when there is none.
std::string clusterConninfo();
QString clusterState();
int clusterPort(); // its TCP port on 127.0.0.1, where it asks for a password
// The script that starts, halts, resumes and stops clusters.
QString clusterScript();

class TestStore {
public:
    // `fileName`: the SQLite file's name in its folder.
    explicit TestStore(Engine engine, const QString& fileName = QStringLiteral("tallydb.sqlite"));
    ~TestStore();
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    // False (with the reason) when the store could not be made: no cluster, for one.
    bool ready() const { return problem_.isEmpty(); }
    const QString& problem() const { return problem_; }

    Engine engine() const { return where_.engine; }
    const qb::DatabaseLocation& location() const { return where_; }
    std::unique_ptr<qb::Database> open(qb::DatabaseOptions options = {}) const;
    // The SQLite file's path; for PostgreSQL the schema's name.
    QString path() const { return QString::fromStdString(engine() == Engine::Sqlite ? where_.name : schema_); }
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
    qb::DatabaseLocation where_;
    QTemporaryDir dir_;
    std::string schema_;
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
