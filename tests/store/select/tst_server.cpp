// The PostgreSQL driver when the server goes away: stopped at once (as by a crash) and started
// again, a session lost inside a transaction, a server that stops answering, one that never
// answers at all. Nothing hangs for more than a few seconds, nothing is written twice or outside
// its transaction, and the next operation after the server is back works.
#include "store/postgres/pg_database.h"
#include "store/text_qstring.h"
#include "support/test_registry.h"
#include "support/test_store.h"

#include <QElapsedTimer>
#include <QTest>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qb;
using qbtest::TestStore;

namespace {

const TableDef& notesDef()
{
    static const TableDef def{"notes",
                              "test\\!notes",
                              "Notes",
                              {{"NOT:TITLE", 20}, {"NOT:BODY", 40}},
                              "",
                              0,
                              {KeyDef{"NOT:TITLEKEY", {0}, true}}};
    return def;
}

RecordBuffer note(const char* title, const char* body = "")
{
    RecordBuffer r;
    r.clear(notesDef());
    r.fields[0] = fitted(T(title), 20);
    r.fields[1] = fitted(T(body), 40);
    return r;
}

int countNotes(KeyedTable& t, TableError& err)
{
    Cursor c;
    RecordBuffer r;
    if (t.setStart(c, 0, err) != 0)
        return -1;
    int n = 0;
    while (t.next(c, r, err) == 0)
        ++n;
    return err.code == RecordNotAvailable ? n : -1;
}

} // namespace

class PostgresServerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void restartedServerIsTakenUpAgain();
    void writeAfterARestartIsNotSentAgain();
    void stoppedServerFailsAtOnceAndWorksOnceBack();
    void transactionLostWithItsSessionWritesNothing();
    void serverThatStopsAnsweringIsGivenUpOn();
    void serverThatNeverAnswersIsGivenUpOn();
    void keepalivesJoinTheUsersSettings_data();
    void keepalivesJoinTheUsersSettings();

private:
    std::unique_ptr<qbtest::PrivateCluster> cluster_;
    std::unique_ptr<Database> db_;
    KeyedTable* table_ = nullptr;
    TableError err_;
};

void PostgresServerTest::initTestCase()
{
    QVERIFY2(!qbtest::clusterScript().isEmpty() && !qbtest::clusterState().isEmpty(),
             "no PostgreSQL test cluster (run the tests through ctest, which starts one)");
    cluster_ = std::make_unique<qbtest::PrivateCluster>();
    QVERIFY(cluster_->ok());
}

void PostgresServerTest::cleanupTestCase()
{
    db_.reset();
    cluster_.reset();
}

// Each test starts with the table empty and open, on a running server.
void PostgresServerTest::init()
{
    QVERIFY(cluster_ && cluster_->ok());
    table_ = nullptr;
    db_ = openPostgresDatabase(cluster_->conninfo());
    KeyedTable& t = db_->table(notesDef());
    int rc = t.open(err_);
    if (rc == FileNotFound && t.create(err_) == 0)
        rc = t.open(err_);
    QCOMPARE(rc, 0);
    Cursor c;
    RecordBuffer r;
    while (t.setStart(c, 0, err_) == 0 && t.next(c, r, err_) == 0)
        QCOMPARE(t.erase(c, err_), 0);
    table_ = &t;
}

void PostgresServerTest::restartedServerIsTakenUpAgain()
{
    Cursor c;
    QCOMPARE(table_->add(c, note("kept", "before the restart"), err_), 0);
    QVERIFY(cluster_->halt());
    QVERIFY(cluster_->resume());
    // The session died with the server; the next read makes a new one without troubling anyone.
    QVERIFY2(countNotes(*table_, err_) == 1, err_.text.c_str());
    QCOMPARE(table_->add(c, note("after"), err_), 0);
    QCOMPARE(countNotes(*table_, err_), 2);
}

// The first statement after a restart finds its session gone. A read is simply asked again on a
// new session; a write is not (it may have gone through before the session broke): it is refused,
// and the user's retry adds the record once.
void PostgresServerTest::writeAfterARestartIsNotSentAgain()
{
    Cursor c;
    QCOMPARE(table_->add(c, note("kept"), err_), 0);
    QVERIFY(cluster_->halt());
    QVERIFY(cluster_->resume());
    QCOMPARE(table_->add(c, note("added"), err_), int(DriverFailure));
    QCOMPARE(err_.fault, Fault::Unreachable);
    QCOMPARE(countNotes(*table_, err_), 1);
    QCOMPARE(table_->add(c, note("added"), err_), 0);
    QCOMPARE(countNotes(*table_, err_), 2);
}

void PostgresServerTest::stoppedServerFailsAtOnceAndWorksOnceBack()
{
    Cursor c;
    QCOMPARE(table_->add(c, note("one"), err_), 0);
    QVERIFY(cluster_->halt());
    QElapsedTimer t;
    t.start();
    QCOMPARE(countNotes(*table_, err_), -1);
    QCOMPARE(err_.code, int(DriverFailure));
    QVERIFY(!err_.text.empty());
    QCOMPARE(table_->add(c, note("two"), err_), int(DriverFailure));
    QCOMPARE(table_->begin(2, err_), int(DriverFailure));
    QCOMPARE(table_->rollback(err_), 0);
    QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(cluster_->resume());
    QCOMPARE(table_->add(c, note("three"), err_), 0);
    QCOMPARE(countNotes(*table_, err_), 2); // "two" was never written
}

void PostgresServerTest::transactionLostWithItsSessionWritesNothing()
{
    Cursor c;
    QCOMPARE(table_->add(c, note("record", "as stored"), err_), 0);
    const Position pos = table_->position(c, 0, note("record"));
    RecordBuffer r;
    QCOMPARE(table_->begin(2, err_), 0);
    QCOMPARE(table_->reget(c, pos, r, err_), 0);
    QVERIFY(cluster_->halt());
    QVERIFY(cluster_->resume());
    // The lock and the comparison went with the session: the write must not land in a new one.
    QCOMPARE(table_->put(c, note("record", "written blind"), err_), int(DriverFailure));
    QCOMPARE(table_->put(c, note("record", "written blind"), err_), int(DriverFailure));
    QCOMPARE(table_->commit(err_), int(DriverFailure));
    QCOMPARE(table_->rollback(err_), 0);
    Cursor d;
    QCOMPARE(table_->reget(d, pos, r, err_), 0);
    QCOMPARE(trimmedQ(r.fields[1]), QStringLiteral("as stored"));
    // Begun again, the same change goes through.
    QCOMPARE(table_->begin(2, err_), 0);
    QCOMPARE(table_->reget(c, pos, r, err_), 0);
    QCOMPARE(table_->put(c, note("record", "written"), err_), 0);
    QCOMPARE(table_->commit(err_), 0);
    QCOMPARE(table_->reget(d, pos, r, err_), 0);
    QCOMPARE(trimmedQ(r.fields[1]), QStringLiteral("written"));
}

void PostgresServerTest::serverThatStopsAnsweringIsGivenUpOn()
{
    DatabaseOptions quick;
    quick.statementTimeoutMs = 500;
    TestStore store(qbtest::Engine::Postgres);
    QVERIFY2(store.ready(), qPrintable(store.problem()));
    auto db = store.open(quick);
    KeyedTable& t = db->table(notesDef());
    TableError err;
    QCOMPARE(t.create(err), 0);
    QCOMPARE(t.open(err), 0);
    Cursor c;
    QCOMPARE(t.add(c, note("x"), err), 0);
    // Freeze the server process that serves this session: it takes the statement and never answers.
    const qint64 pid = store.queryInt(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = '%1' "
                                                     "AND pid <> pg_backend_pid()")
                                          .arg(store.path()));
    QVERIFY(pid > 0);
    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    QElapsedTimer timer;
    timer.start();
    const int rc = countNotes(t, err);
    const qint64 waited = timer.elapsed();
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    QCOMPARE(rc, -1);
    QCOMPARE(err.code, int(DriverFailure));
    QVERIFY2(err.text.find("no answer") != std::string::npos, err.text.c_str());
    QVERIFY2(waited >= 1400, qPrintable(QString::number(waited))); // the statement's time and a second
    // Given up, the session is made again for the next operation.
    QCOMPARE(countNotes(t, err), 1);
}

void PostgresServerTest::serverThatNeverAnswersIsGivenUpOn()
{
    // A socket that takes connections and never says a word.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    QCOMPARE(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    DatabaseOptions quick;
    quick.connectTimeoutSeconds = 2;
    auto db = openPostgresDatabase("host=127.0.0.1 port=" + std::to_string(ntohs(addr.sin_port)) + " dbname=x", quick);
    TableError err;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(db->table(notesDef()).open(err), int(DriverFailure));
    const qint64 waited = timer.elapsed();
    ::close(fd);
    QVERIFY(!err.text.empty());
    QVERIFY2(waited >= 1900, qPrintable(QString::number(waited)));
}

void PostgresServerTest::keepalivesJoinTheUsersSettings_data()
{
    QTest::addColumn<QString>("added");    // to the connection string
    QTest::addColumn<QStringList>("want"); // keepalives, _idle, _interval, _count
    QTest::newRow("none of the user's") << QString() << QStringList{"1", "5", "2", "2"};
    QTest::newRow("the user's idle time") << "keepalives_idle=30" << QStringList{"1", "30", "2", "2"};
    QTest::newRow("the user's probes") << "keepalives_interval=1 keepalives_count=9" << QStringList{"1", "5", "1", "9"};
    QTest::newRow("keepalives off") << "keepalives=0" << QStringList{"0", "5", "2", "2"};
}

// A server that vanishes without a word (its machine gone from the network) is noticed within
// seconds: 5 idle, then 2 probes 2 seconds apart. What the user's connection string sets stays.
void PostgresServerTest::keepalivesJoinTheUsersSettings()
{
    QFETCH(QString, added);
    QFETCH(QStringList, want);
    db_.reset();
    auto db = openPostgresDatabase(cluster_->conninfo() + " " + added.toStdString());
    QCOMPARE(db->table(notesDef()).open(err_), 0);
    const pg::Connection& conn = static_cast<pg::PgDatabase&>(*db).connection();
    QVERIFY(conn.connected());
    QStringList got;
    for (const char* k : {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count"})
        got << QString::fromStdString(conn.setting(k));
    QCOMPARE(got, want);
}

QB_TEST(PostgresServerTest)
#include "tst_server.moc"
