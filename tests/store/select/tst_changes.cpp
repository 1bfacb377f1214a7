// The engines' change counter: another station's commit is seen at the next look (on a server by
// its notice, or by the change-counter table where notices cannot arrive: behind a real connection
// pooler, which passes none on, a station asking for notices finds that it would hear none), a
// rolled-back one never, and a look makes no connection and reads nothing inside a transaction.
#include "store/keyed_table.h"
#include "store/text_qstring.h"
#include "support/test_registry.h"
#include "support/test_store.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

using namespace qb;

namespace {

const TableDef& notesDef()
{
    static const TableDef def{
        "notes", "test\\!notes", "Notes", {{"NOT:NAME", 20}}, "", 0, {KeyDef{"NOT:NAMEKEY", {0}, false}}};
    return def;
}

RecordBuffer note(const char* name)
{
    RecordBuffer r;
    r.clear(notesDef());
    r.fields[0] = fitted(fromUtf8(name), 20);
    return r;
}

// One station: a connection with the table open.
struct Station {
    explicit Station(const qbtest::TestStore& store, DatabaseOptions options)
        : db(store.open(options)), table(db->table(notesDef()))
    {
    }
    bool open() { return (table.create(err) == 0 || err.code == AlreadyOpen) && table.open(err) == 0; }
    bool add(const char* name)
    {
        Cursor c;
        return table.add(c, note(name), err) == 0;
    }
    std::unique_ptr<Database> db;
    KeyedTable& table;
    TableError err;
};

// The next look that reports something, within `ms`; nothing when none did.
StoreChanges nextChange(Database& db, int ms)
{
    QElapsedTimer clock;
    clock.start();
    StoreChanges out;
    TableError err;
    do {
        if (db.pollChanges(out, err) != 0)
            return StoreChanges{};
        if (out.any())
            return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (clock.elapsed() < ms);
    return out;
}

bool names(const StoreChanges& c, const std::string& table)
{
    return c.everything || std::find(c.tables.begin(), c.tables.end(), table) != c.tables.end();
}

} // namespace

class ChangesTest : public QObject {
    Q_OBJECT
public:
    ChangesTest(qbtest::Backend backend, bool notices) : backend_(backend), notices_(notices) {}

private slots:
    void anotherStationsCommitIsSeen();
    void rolledBackWriteIsNeverSeen();
    void lookMakesNoConnection();
    void nothingInsideATransaction();

private:
    DatabaseOptions options() const
    {
        DatabaseOptions o;
        o.changeNotices = notices_;
        return o;
    }
    const qbtest::Backend backend_;
    const bool notices_;
};

// Two stations on a store of their own, each with the table open.
#define TWO_STATIONS(store, a, b)                                                                                      \
    qbtest::TestStore store(backend_);                                                                                 \
    QVERIFY2(store.ready(), qPrintable(store.problem()));                                                              \
    Station a(store, options()), b(store, options());                                                                  \
    QVERIFY(a.open());                                                                                                 \
    QVERIFY(b.open())

void ChangesTest::anotherStationsCommitIsSeen()
{
    TWO_STATIONS(store, a, b);
    // The first look says nothing of what came before it: everything may have changed.
    StoreChanges c;
    TableError err;
    QCOMPARE(a.db->pollChanges(c, err), 0);
    QVERIFY(c.everything);
    QVERIFY(!nextChange(*a.db, 100).any());

    QVERIFY(b.add("first"));
    c = nextChange(*a.db, 5000);
    QVERIFY(names(c, "notes"));
    // Told once.
    QVERIFY(!nextChange(*a.db, 100).any());
    // An update and a delete in a transaction of their own each are seen too.
    Cursor cur;
    RecordBuffer read = note("");
    QCOMPARE(b.table.setStart(cur, 0, b.err), 0);
    QCOMPARE(b.table.next(cur, read, b.err), 0);
    QCOMPARE(b.table.begin(2, b.err), 0);
    QCOMPARE(b.table.put(cur, note("second"), b.err), 0);
    QCOMPARE(b.table.commit(b.err), 0);
    QVERIFY(names(nextChange(*a.db, 5000), "notes"));
    QCOMPARE(b.table.erase(cur, b.err), 0);
    QVERIFY(names(nextChange(*a.db, 5000), "notes"));
}

void ChangesTest::rolledBackWriteIsNeverSeen()
{
    TWO_STATIONS(store, a, b);
    (void)nextChange(*a.db, 0); // the first look
    QCOMPARE(b.table.begin(2, b.err), 0);
    QVERIFY(b.add("undone"));
    QCOMPARE(b.table.rollback(b.err), 0);
    QVERIFY(!nextChange(*a.db, 300).any());
    // The counter still counts what comes after it.
    QVERIFY(b.add("kept"));
    QVERIFY(names(nextChange(*a.db, 5000), "notes"));
}

void ChangesTest::lookMakesNoConnection()
{
    TWO_STATIONS(store, a, b);
    a.table.close(); // the last table: the connection goes
    const auto sent = a.db->requestsSent();
    QVERIFY(b.add("meanwhile"));
    StoreChanges c;
    TableError err;
    QCOMPARE(a.db->pollChanges(c, err), 0);
    QVERIFY(!c.any());
    QCOMPARE(a.db->requestsSent(), sent);
    // Once a table is open again, the first look reports everything.
    QCOMPARE(a.table.open(a.err), 0);
    QVERIFY(nextChange(*a.db, 1000).everything);
}

void ChangesTest::nothingInsideATransaction()
{
    TWO_STATIONS(store, a, b);
    (void)nextChange(*a.db, 0);
    QVERIFY(b.add("before"));
    QCOMPARE(a.table.begin(2, a.err), 0);
    const auto sent = a.db->requestsSent();
    StoreChanges c;
    TableError err;
    QCOMPARE(a.db->pollChanges(c, err), 0);
    QVERIFY(!c.any());
    QCOMPARE(a.db->requestsSent(), sent);
    QCOMPARE(a.table.rollback(a.err), 0);
    // What came meanwhile is seen once the transaction has ended.
    QVERIFY(names(nextChange(*a.db, 5000), "notes"));
}

// What only a server has: one count per transaction, and the stations of another schema (another
// database of the program's on the same server) heard by none.
class ServerChangesTest : public QObject {
    Q_OBJECT
private slots:
    void oneCountPerTransaction();
    void longTransactionHoldsNoOtherSave();
    void anotherSchemasSavesAreNotOurs();
};

void ServerChangesTest::oneCountPerTransaction()
{
    qbtest::TestStore store(Engine::Postgres);
    QVERIFY2(store.ready(), qPrintable(store.problem()));
    Station a(store, {});
    QVERIFY(a.open());
    const QString count = QStringLiteral("SELECT coalesce(max(n), 0) FROM quillbox_changes WHERE tbl = 'notes'");
    QCOMPARE(store.queryInt(count), 0);
    QVERIFY(a.add("one"));
    QCOMPARE(store.queryInt(count), 1);
    QCOMPARE(a.table.begin(2, a.err), 0);
    for (const char* n : {"two", "three", "four"})
        QVERIFY(a.add(n));
    QCOMPARE(store.queryInt(count), 1); // not before the commit
    QCOMPARE(a.table.commit(a.err), 0);
    QCOMPARE(store.queryInt(count), 2);
    // The next transaction counts again.
    QCOMPARE(a.table.begin(2, a.err), 0);
    QVERIFY(a.add("five"));
    QCOMPARE(a.table.commit(a.err), 0);
    QCOMPARE(store.queryInt(count), 3);
}

// A transaction that wrote the table and goes on (a copy into the database) holds the counter for
// no one: another station's save of the same table goes through at once.
void ServerChangesTest::longTransactionHoldsNoOtherSave()
{
    qbtest::TestStore store(Engine::Postgres);
    QVERIFY2(store.ready(), qPrintable(store.problem()));
    DatabaseOptions hasty;
    hasty.busyTimeoutMs = 200; // a wait for the counter would fail the save
    Station a(store, {}), b(store, hasty);
    QVERIFY(a.open());
    QVERIFY(b.open());
    QCOMPARE(a.table.begin(30, a.err), 0);
    QVERIFY(a.add("held"));
    QVERIFY2(b.add("meanwhile"), b.err.text.c_str());
    QCOMPARE(b.table.begin(2, b.err), 0);
    QVERIFY(b.add("in a transaction"));
    QVERIFY2(b.table.commit(b.err) == 0, b.err.text.c_str());
    QCOMPARE(a.table.commit(a.err), 0);
    QCOMPARE(store.queryInt("SELECT n FROM quillbox_changes WHERE tbl = 'notes'"), 3);
}

void ServerChangesTest::anotherSchemasSavesAreNotOurs()
{
    qbtest::TestStore ours(Engine::Postgres), theirs(Engine::Postgres);
    QVERIFY2(ours.ready() && theirs.ready(), qPrintable(ours.problem()));
    Station a(ours, {}), b(theirs, {});
    QVERIFY(a.open());
    QVERIFY(b.open());
    (void)nextChange(*a.db, 0);
    QVERIFY(b.add("elsewhere"));
    QVERIFY(!nextChange(*a.db, 300).any());
}

class SqliteChangesTest : public ChangesTest {
    Q_OBJECT
public:
    SqliteChangesTest() : ChangesTest(Engine::Sqlite, false) {}
};
// Notices, as where a station's session is its own.
class PostgresNoticesTest : public ChangesTest {
    Q_OBJECT
public:
    PostgresNoticesTest() : ChangesTest(Engine::Postgres, true) {}
};
// The change counter, as behind a pooler that passes no notices on.
class PostgresCounterTest : public ChangesTest {
    Q_OBJECT
public:
    PostgresCounterTest() : ChangesTest(Engine::Postgres, false) {}
};
// Notices asked for behind a real pooler: in transaction mode a LISTEN would stay on whichever
// server connection ran it, and a notice would reach whichever station the pooler serves then.
class TransactionPoolChangesTest : public ChangesTest {
    Q_OBJECT
public:
    TransactionPoolChangesTest() : ChangesTest({Engine::Postgres, qbtest::Pooler::Transaction}, true) {}
};
class SessionPoolChangesTest : public ChangesTest {
    Q_OBJECT
public:
    SessionPoolChangesTest() : ChangesTest({Engine::Postgres, qbtest::Pooler::Session}, true) {}
};

QB_TEST(SqliteChangesTest)
QB_TEST(PostgresNoticesTest)
QB_TEST(PostgresCounterTest)
QB_TEST(TransactionPoolChangesTest)
QB_TEST(SessionPoolChangesTest)
QB_TEST(ServerChangesTest)
#include "tst_changes.moc"
