/*
 * Gives a test a store of its own (a SQLite file, a PostgreSQL schema, or a whole database behind
 * a pooler) and runs raw SQL on it over separate connections. The constructor finds the cluster
 * and the pooler through state folders named in environment variables, and leaves a reason in
 * problem_ when a step fails, so ready() has to be checked first. Names join the process id and a
 * counter, which keeps test programs running side by side on one cluster apart. RawSession holds
 * one connection open between commands, and PrivateCluster runs a separate server that can be
 * halted, frozen and resumed.
 */
#include "support/test_store.h"

#include "support/peer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace qbtest {

namespace {

struct PgFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, PgFree>;
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

PgConn pgConnect(const std::string& conninfo)
{
    // PQconnectdb hands back an object for a failed attempt too, so the status decides; reset()
    // frees the failed one and the caller gets null.
    PgConn c(PQconnectdb(conninfo.c_str()));
    if (c && PQstatus(c.get()) != CONNECTION_OK)
        c.reset();
    if (c)
        PgResult quiet(PQexec(c.get(), "SET client_min_messages = warning")); // no notices in the output
    return c;
}

// Runs every statement; the first error's message, empty when all went through.
QString pgExec(const std::string& conninfo, const QString& sql, QStringList* firstColumn = nullptr,
               bool wholeRows = false)
{
    PgConn c = pgConnect(conninfo);
    if (!c)
        return QStringLiteral("cannot connect to the test cluster");
    // Sent as one simple query, the text may hold several statements. PQgetResult then yields one
    // result for each and must be called until it returns null.
    if (!PQsendQuery(c.get(), sql.toUtf8().constData()))
        return QString::fromUtf8(PQerrorMessage(c.get()));
    QString error;
    while (PGresult* raw = PQgetResult(c.get())) {
        PgResult r(raw);
        const auto st = PQresultStatus(r.get());
        if (st == PGRES_FATAL_ERROR && error.isEmpty())
            error = QString::fromUtf8(PQresultErrorMessage(r.get())).trimmed();
        // Without wholeRows the first result that has rows is kept; with it each result replaces
        // the one before. "SELECT 1; SELECT 2" gives "1" in the first case and "2" in the second.
        if (st == PGRES_TUPLES_OK && firstColumn && (wholeRows || firstColumn->isEmpty())) {
            if (wholeRows)
                firstColumn->clear();
            for (int i = 0; i < PQntuples(r.get()); ++i) {
                QStringList cols;
                // A NULL arrives as an empty string, so a row of 1 and NULL becomes "1|".
                for (int c = 0; c < (wholeRows ? PQnfields(r.get()) : 1); ++c)
                    cols << QString::fromUtf8(PQgetvalue(r.get(), i, c));
                *firstColumn << cols.join(QLatin1Char('|'));
            }
        }
    }
    return error;
}

QString sqliteExec(const std::string& path, const QString& sql, QStringList* firstColumn = nullptr)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // SQLite usually allocates a handle even when opening fails, and it has to be closed all
        // the same.
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    QString error;
    if (firstColumn) {
        sqlite3_stmt* s = nullptr;
        // Only the first statement of the text is compiled here, so a query whose rows are wanted
        // must be a single statement. The sqlite3_exec branch below runs them all, up to the first
        // error.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW)
                *firstColumn << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        } else {
            error = QString::fromUtf8(sqlite3_errmsg(db));
        }
        sqlite3_finalize(s);
    } else {
        char* msg = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK)
            error = QString::fromUtf8(msg ? msg : "failed");
        sqlite3_free(msg);
    }
    sqlite3_close(db);
    return error;
}

std::atomic<int> schemas{0};

} // namespace

const char* engineName(Engine e)
{
    return e == Engine::Postgres ? "postgres" : "sqlite";
}

QString clusterState()
{
    return qEnvironmentVariable("QUILLBOX_TEST_PG_STATE");
}

std::string clusterConninfo()
{
    const QString state = clusterState();
    if (state.isEmpty())
        return {};
    QFile f(QDir(state).filePath(QStringLiteral("conninfo")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed().toStdString();
}

int clusterPort()
{
    QFile f(QDir(clusterState()).filePath(QStringLiteral("port")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed().toInt() : 0;
}

QString clusterScript()
{
    return qEnvironmentVariable("QUILLBOX_PG_CLUSTER_SCRIPT");
}

TestStore::TestStore(Backend backend, const QString& fileName) : dir_(QStringLiteral("/tmp/qbt-XXXXXX"))
{
    if (backend.engine == Engine::Sqlite) {
        // Only the location is set here; the file lies in the temporary folder, which
        // QTemporaryDir removes with the object.
        where_ = qb::sqliteFile(dir_.filePath(fileName).toStdString());
        return;
    }
    const std::string cluster = clusterConninfo();
    if (cluster.empty()) {
        problem_ = QStringLiteral("no PostgreSQL test cluster (run the tests through ctest, which starts one)");
        return;
    }
    if (backend.pooler != Pooler::None) {
        makeDatabase(backend.pooler);
        return;
    }
    // Process 4321 gets qbt_4321_1 first, then qbt_4321_2. Process ids come round again, so a
    // schema left by a run that died may bear the same name and is dropped before the new one is
    // made.
    schema_ = "qbt_" + std::to_string(::getpid()) + "_" + std::to_string(++schemas);
    const QString error = pgExec(
        cluster,
        QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE; CREATE SCHEMA %1").arg(QString::fromStdString(schema_)));
    if (!error.isEmpty()) {
        problem_ = error;
        return;
    }
    // Its own search path, and its name in the server's list of sessions.
    where_ = qb::postgresServer(cluster + " options='-csearch_path=" + schema_ + "' application_name=" + schema_);
    // Without a pooler the program and the raw SQL take the same way to the server.
    direct_ = where_.name;
}

void TestStore::makeDatabase(Pooler pooler)
{
    const QString state = qEnvironmentVariable("QUILLBOX_TEST_POOLER_STATE");
    QFile f(QDir(state).filePath(pooler == Pooler::Transaction ? QStringLiteral("transaction/conninfo")
                                                               : QStringLiteral("session/conninfo")));
    if (state.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        problem_ = QStringLiteral("no connection pooler (run the tests through ctest, which starts one)");
        return;
    }
    const std::string through = QString::fromUtf8(f.readAll()).trimmed().toStdString();
    database_ = "qbt_" + std::to_string(::getpid()) + "_" + std::to_string(++schemas);
    // Makes path() return the database's name; no schema of this name is created.
    schema_ = database_;
    // One statement a message: neither runs inside a transaction, which several in one would be.
    const QString name = QString::fromStdString(database_);
    problem_ = pgExec(clusterConninfo(), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    if (problem_.isEmpty())
        problem_ = pgExec(clusterConninfo(), QStringLiteral("CREATE DATABASE %1").arg(name));
    if (!problem_.isEmpty())
        return;
    // A later keyword wins over an earlier one.
    where_ = qb::postgresServer(through + " dbname=" + database_ + " application_name=" + database_);
    // Goes to the cluster itself, so that exec() and RawSession bypass the pooler.
    direct_ = clusterConninfo() + " dbname=" + database_;
    // Server connections are made as clients need them: four clients in a transaction at once
    // make four, which the pooler then hands out in turn.
    std::vector<PgConn> clients;
    for (int i = 0; i < 4 && problem_.isEmpty(); ++i) {
        clients.push_back(pgConnect(where_.name));
        if (!clients.back() ||
            PQresultStatus(PgResult(PQexec(clients.back().get(), "BEGIN")).get()) != PGRES_COMMAND_OK)
            problem_ = QStringLiteral("the pooler does not let a client in");
    }
    // Also reached when a client was refused part way, hence the null check. The connections close
    // when the vector goes out of scope.
    for (auto& c : clients)
        if (c)
            PgResult(PQexec(c.get(), "COMMIT"));
}

TestStore::~TestStore()
{
    // database_ is set before the database is created, so this also runs after a failed creation,
    // where IF EXISTS lets it pass. FORCE ends sessions still connected, such as those the pooler
    // keeps. The command goes through the cluster's own connection because a session cannot drop
    // the database it is connected to.
    if (!database_.empty())
        pgExec(clusterConninfo(),
               QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QString::fromStdString(database_)));
    else if (!schema_.empty() && problem_.isEmpty())
        pgExec(clusterConninfo(),
               QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(QString::fromStdString(schema_)));
}

std::unique_ptr<qb::Database> TestStore::open(qb::DatabaseOptions options) const
{
    return qb::openDatabase(where_, options);
}

// For PostgreSQL each call opens and closes its own connection, so a transaction left open here is
// rolled back at the end of the call; RawSession is the one that can hold it.
QString TestStore::exec(const QString& sql) const
{
    return engine() == Engine::Sqlite ? sqliteExec(where_.name, sql) : pgExec(direct_, sql);
}

QStringList TestStore::queryTexts(const QString& sql) const
{
    QStringList out;
    const QString error = engine() == Engine::Sqlite ? sqliteExec(where_.name, sql, &out) : pgExec(direct_, sql, &out);
    return error.isEmpty() ? out : QStringList{};
}

QStringList TestStore::otherStation(const QString& sql) const
{
    if (engine() == Engine::Sqlite)
        return peerSql(QString::fromStdString(where_.name), sql);
    QStringList out;
    const QString error = pgExec(direct_, sql, &out, true);
    return error.isEmpty() ? out : QStringList{QStringLiteral("error: ") + error};
}

// Text that is not an integer gives -1 as well, so a stored -1 cannot be told from a failure.
qint64 TestStore::queryInt(const QString& sql) const
{
    const QStringList rows = queryTexts(sql);
    bool ok = false;
    const qint64 v = rows.isEmpty() ? -1 : rows.first().toLongLong(&ok);
    return ok ? v : -1;
}

struct RawSession::Impl {
    PgConn conn;
};

RawSession::RawSession(const TestStore& store) : impl_(std::make_unique<Impl>())
{
    // For SQLite the connection stays null, and exec() then answers "no connection".
    if (store.engine() == Engine::Postgres)
        impl_->conn = pgConnect(store.direct());
}

// Defined here because unique_ptr can delete Impl only where the type is complete.
RawSession::~RawSession() = default;

QString RawSession::exec(const QString& sql)
{
    if (!impl_->conn)
        return QStringLiteral("no connection");
    PgResult r(PQexec(impl_->conn.get(), sql.toUtf8().constData()));
    // PQexec can return null, when out of memory for one; that counts as a failure, and the
    // message is read from the connection.
    const auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        return {};
    return QString::fromUtf8(PQerrorMessage(impl_->conn.get())).trimmed();
}

namespace {

bool runClusterScript(const QStringList& args)
{
    if (clusterScript().isEmpty())
        return false;
    QProcess p;
    p.start(QStringLiteral("bash"), QStringList{clusterScript()} + args);
    // Waits two minutes at most. A bash that never started, a crash and a non-zero exit code all
    // give false.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

PrivateCluster::PrivateCluster()
{
    if (clusterState().isEmpty())
        return;
    static std::atomic<int> made{0};
    // Set before the start is tried, so the destructor runs the stop command even after a start
    // that failed half way.
    state_ = QDir(clusterState()).filePath(QStringLiteral("private-%1-%2").arg(::getpid()).arg(++made));
    ok_ = runClusterScript({QStringLiteral("start"), state_, QStringLiteral("--durable")});
}

PrivateCluster::~PrivateCluster()
{
    // A process held by SIGSTOP does not act on an ordinary termination signal until it is
    // continued, so thawing has to come before the stop.
    thaw();
    if (!state_.isEmpty())
        runClusterScript({QStringLiteral("stop"), state_});
}

bool PrivateCluster::halt() const
{
    return runClusterScript({QStringLiteral("halt"), state_});
}

bool PrivateCluster::resume() const
{
    return runClusterScript({QStringLiteral("resume"), state_});
}

bool PrivateCluster::freeze()
{
    QFile base(QDir(state_).filePath(QStringLiteral("base")));
    if (!base.open(QIODevice::ReadOnly))
        return false;
    QFile pidFile(QDir(QString::fromUtf8(base.readAll()).trimmed()).filePath(QStringLiteral("data/postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    // The first line of postmaster.pid is the server's process id. Text that is no number becomes
    // 0, and the check below matters: kill() with 0 would stop the test's own process group.
    const pid_t server = static_cast<pid_t>(QString::fromUtf8(pidFile.readLine()).trimmed().toInt());
    if (server <= 0 || ::kill(server, SIGSTOP) != 0)
        return false;
    // Stopped first, the server starts no process the list below would miss.
    frozen_ = {server};
    // Linux lists the child ids separated by spaces; an empty piece after the last one converts to
    // 0 and is skipped.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(server));
    if (children.open(QIODevice::ReadOnly))
        for (const QByteArray& pid : children.readAll().split(' '))
            if (const pid_t child = static_cast<pid_t>(pid.trimmed().toInt()); child > 0 && ::kill(child, SIGSTOP) == 0)
                frozen_.push_back(child);
    // False when no child was stopped. The server itself is then still held and stays in frozen_,
    // so thaw() or the destructor lets it go.
    return frozen_.size() > 1;
}

bool PrivateCluster::thaw()
{
    bool all = !frozen_.empty();
    // kill() stands before `all` so that each process is continued even after one has failed. With
    // nothing frozen, as on a second call, the result is false.
    for (pid_t pid : frozen_)
        all = ::kill(pid, SIGCONT) == 0 && all;
    frozen_.clear();
    return all;
}

std::string PrivateCluster::conninfo() const
{
    QFile f(QDir(state_).filePath(QStringLiteral("conninfo")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed().toStdString() : std::string();
}

} // namespace qbtest
