// The store thread behind a station: operations run there while the thread that asked waits in a
// loop that keeps serving its events; a wait for another station, a held record or a stopped
// server shows the waiting window, whose Cancel ends it as busy; inside a wait nothing waits again,
// and the program's queued steps wait until it is over; an upgrade of an earlier layout tells its
// progress.
#include "data_fixture.h"
#include "earlier_layout.h"
#include "support/peer.h"
#include "support/scripted_dialogs.h"
#include "support/stall_probe.h"
#include "support/test_registry.h"

#include "data/change_watcher.h"
#include "dialogs/waiting.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <signal.h>

#include <functional>
#include <thread>

using namespace qb;
using namespace datatest;

namespace {

constexpr TableId H = TableId::Helpids;

// A waiting window of the test's own: shown as soon as a wait begins, it notes what it was asked
// to show and presses Cancel once `cancelWhen` answers true.
class NotingWaitingWindow final : public WaitingWindow {
public:
    NotingWaitingWindow() { setWaitingWindow(this); }
    ~NotingWaitingWindow() override { setWaitingWindow(nullptr); }
    NotingWaitingWindow(const NotingWaitingWindow&) = delete;
    NotingWaitingWindow& operator=(const NotingWaitingWindow&) = delete;

    void show(const WaitRequest& request) override
    {
        shown.push_back({request.text, request.progressText, bool(request.cancel)});
        request_ = &request;
        ticks_.setInterval(1);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { tick(); });
        ticks_.start();
    }
    void showProgress(int permille) override { progress.push_back(permille); }
    void hide() override
    {
        ticks_.stop();
        ticks_.disconnect();
        request_ = nullptr;
        ++hidden;
    }
    bool takesInput(const QObject*) const override { return false; }
    int appearsAfterMs() const override { return 0; }

    struct Shown {
        QString text;
        QString progressText;
        bool offeredCancel = false;
    };
    std::function<bool()> cancelWhen;
    std::vector<Shown> shown;
    int hidden = 0;
    QElapsedTimer cancelledAt; // valid once Cancel was pressed
    std::vector<int> progress; // as shown
    std::vector<int> seen;     // as the work told it, looked at every millisecond

private:
    void tick()
    {
        if (!request_)
            return;
        if (request_->progress) {
            const int p = request_->progress();
            if (p >= 0 && (seen.empty() || seen.back() != p))
                seen.push_back(p);
        }
        if (cancelWhen && !cancelledAt.isValid() && request_->cancel && cancelWhen()) {
            cancelledAt.start();
            request_->cancel();
        }
    }
    const WaitRequest* request_ = nullptr;
    QTimer ticks_;
};

// Counts the ticks of a 10 ms timer on the thread that makes it, for as long as it lives.
struct TickCounter {
    TickCounter()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start();
    }
    QTimer timer;
    int ticks = 0;
};

enum class Obstruction { FileLockHeld, RecordHeld, ServerProcessStopped };

// A station with one help ID, and another program that stands in its way until told to stop: a
// station holding the file's write lock, a session holding the record, or the server process of
// the station's own session stopped (SIGSTOP).
struct Obstacle {
    Obstacle(Obstruction f, int waitMs)
        : fault(f), store(f == Obstruction::FileLockHeld ? Engine::Sqlite : Engine::Postgres)
    {
        if (!store.ready())
            return;
        DatabaseOptions options;
        // The server's own limit on a statement comes after the lock's.
        options.busyTimeoutMs = waitMs;
        options.statementTimeoutMs = waitMs + 1000;
        st = std::make_unique<Station>(store.location(), options);
        ctx = std::make_unique<Context>(*st);
        use = std::make_unique<TableUse>(*ctx, std::initializer_list<TableId>{H});
        if (addRecord(*ctx, H, {"HLP_MAIN", "Tally", "Main"}) == 0)
            where = ctx->position(H, 0);
    }
    ~Obstacle() { remove(); }

    bool place()
    {
        switch (fault) {
        case Obstruction::FileLockHeld:
            return qbtest::startPeer(holder, {"hold", store.path(), "UPDATE helpids SET procedurename = 'Held'"}) &&
                   qbtest::waitForLine(holder, "held") == QLatin1String("held");
        case Obstruction::RecordHeld:
            session = std::make_unique<qbtest::RawSession>(store);
            return session->exec("BEGIN; SELECT 1 FROM helpids FOR UPDATE").isEmpty();
        case Obstruction::ServerProcessStopped:
            pid = store.queryInt(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = '%1' "
                                                "AND pid <> pg_backend_pid()")
                                     .arg(store.path()));
            return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0;
        }
        return false;
    }
    void remove()
    {
        if (holder.state() != QProcess::NotRunning) {
            holder.write("go 0\n");
            holder.waitForFinished();
        }
        if (session)
            session->exec("COMMIT");
        session.reset();
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGCONT);
        pid = 0;
    }

    // What a guarded write does first: begin, and read the record under the lock.
    int write(int seconds)
    {
        int rc = ctx->begin(H, seconds);
        if (rc == NoError)
            rc = ctx->reget(H, where);
        const TableError kept = ctx->error();
        if (rc == NoError)
            rc = ctx->commit(H);
        else
            ctx->rollback(H);
        if (rc != NoError)
            ctx->error() = kept;
        return rc;
    }

    Obstruction fault;
    TempStore store;
    std::unique_ptr<Station> st;
    std::unique_ptr<Context> ctx;
    std::unique_ptr<TableUse> use;
    Position where;
    QProcess holder;
    std::unique_ptr<qbtest::RawSession> session;
    qint64 pid = 0;
};

} // namespace

Q_DECLARE_METATYPE(Obstruction)

class StoreThreadTest : public QObject {
    Q_OBJECT
private slots:
    void operationsRunOnTheStoreThread();
    void aWaitServesTheWaitingThread_data();
    void aWaitServesTheWaitingThread();
    void insideAWaitNothingWaitsAgain();
    void anUpgradeTellsItsProgress();
};

void StoreThreadTest::operationsRunOnTheStoreThread()
{
    TempFile file;
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs quiet;
    TableUse use(ctx, {H});
    std::thread::id ranOn[2];
    auto first = [&] { ranOn[0] = std::this_thread::get_id(); };
    auto second = [&] { ranOn[1] = std::this_thread::get_id(); };
    TableError err;
    QVERIFY(st->perform(OperationRef(first), {}, err));
    QVERIFY(st->perform(OperationRef(second), {}, err));
    QVERIFY(ranOn[0] != std::thread::id());
    QVERIFY(ranOn[0] != std::this_thread::get_id());
    QCOMPARE(ranOn[1], ranOn[0]); // one thread owns the connection
    // Another thread's operation waits plainly, and runs on the same thread.
    std::thread::id fromOther;
    bool done = false;
    std::thread other([&] {
        auto op = [&] { fromOther = std::this_thread::get_id(); };
        TableError otherErr;
        done = st->perform(OperationRef(op), {}, otherErr);
    });
    other.join();
    QVERIFY(done);
    QCOMPARE(fromOther, ranOn[0]);
    QCOMPARE(addRecord(ctx, H, {"HLP_MAIN", "Tally", "Main"}), 0);
    QVERIFY(find(ctx, H, HEL::HELPIDS, "HLP_MAIN"));
}

void StoreThreadTest::aWaitServesTheWaitingThread_data()
{
    QTest::addColumn<Obstruction>("fault");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("ending"); // what the wait ends with when nobody cancels it
    const QString station = QStringLiteral("Waiting for another station...");
    const QString server = QStringLiteral("Waiting for the database server...");
    const int busy = int(Fault::Busy), unreachable = int(Fault::Unreachable);
    QTest::newRow("file lock held, waited out") << Obstruction::FileLockHeld << false << station << busy;
    QTest::newRow("file lock held, cancelled") << Obstruction::FileLockHeld << true << station << busy;
    QTest::newRow("record held, waited out") << Obstruction::RecordHeld << false << server << busy;
    QTest::newRow("record held, cancelled") << Obstruction::RecordHeld << true << server << busy;
    QTest::newRow("server stopped, waited out") << Obstruction::ServerProcessStopped << false << server << unreachable;
    QTest::newRow("server stopped, cancelled") << Obstruction::ServerProcessStopped << true << server << busy;
}

// While the store waits, the waiting thread's timers fire and its posted calls run; the waiting
// window is shown with Cancel; the wait ends by itself as busy (or the server as unreachable), or
// at once as busy when cancelled, and the rest of the cancelled step is refused without a wait;
// once the obstacle is gone, the same write goes through.
void StoreThreadTest::aWaitServesTheWaitingThread()
{
    QFETCH(Obstruction, fault);
    QFETCH(bool, cancel);
    QFETCH(QString, told);
    QFETCH(int, ending);
    // Cancelled, the wait could last a minute; waited out, two seconds.
    const int waitMs = cancel ? 60000 : 2000;
    Obstacle o(fault, waitMs);
    QB_READY(o.store);
    QVERIFY(!o.where.empty());
    QVERIFY(o.place());

    NotingWaitingWindow window;
    TickCounter counter;
    // Cancel once the timer has fired often enough to show that the wait serves it.
    if (cancel)
        window.cancelWhen = [&] { return counter.ticks >= 20; };
    qbtest::StallProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    const int rc = o.write(waitMs / 1000);
    const qint64 waited = clock.elapsed();
    probe.stop();
    const int ticks = counter.ticks;
    const TableError err = o.ctx->error();

    QCOMPARE(rc, int(DriverFailure));
    QCOMPARE(int(err.fault), cancel ? int(Fault::Busy) : ending);
    QCOMPARE(window.shown.size(), size_t(1));
    QCOMPARE(window.hidden, 1);
    QCOMPARE(window.shown[0].text, told);
    QVERIFY(window.shown[0].offeredCancel);
    // The thread that waited served its timer all along: a frozen one would have fired it once.
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    // Nothing held it for as long as a quarter of the shortest wait (a frozen one: all of it).
    QVERIFY2(probe.longestMs() < 500, qPrintable(QString::number(probe.longestMs())));
    if (cancel) {
        QVERIFY(window.cancelledAt.isValid());
        const qint64 afterCancel = window.cancelledAt.elapsed();
        QVERIFY2(afterCancel < 10000, qPrintable(QString::number(afterCancel))); // a minute uncancelled
        // What is left of the cancelled step waits no more: refused at once, with no window.
        QCOMPARE(o.write(waitMs / 1000), int(DriverFailure));
        QCOMPARE(o.ctx->error().text, std::string("the operation was cancelled"));
        QCOMPARE(window.shown.size(), size_t(1));
        endCancelledStep(); // as the user's next step does
    } else {
        QVERIFY(!window.cancelledAt.isValid());
        QVERIFY2(waited >= 1500, qPrintable(QString::number(waited)));
    }

    o.remove();
    QCOMPARE(o.write(2), 0);
}

// Inside a wait: a timer's store operation is refused as busy at once, without a wait of its own,
// and the station's watcher skips its look, its changes kept for the next one; the program's queued
// steps run once the wait is over, in their order.
void StoreThreadTest::insideAWaitNothingWaitsAgain()
{
    Obstacle o(Obstruction::FileLockHeld, 2000);
    QB_READY(o.store);
    QVERIFY(o.place());
    Context other(*o.st);
    NotingWaitingWindow window;
    QVERIFY(!storeBusy());
    QVERIFY(!o.st->busy());
    std::vector<TableSet> told; // by the watcher; the station's own add is still to be told
    QObject::connect(&o.st->watcher(), &ChangeWatcher::changed, [&](TableSet t) { told.push_back(t); });

    std::vector<QString> happened;
    bool busyInside = false;
    int innerRc = -1;
    TableError innerErr;
    QTimer inside;
    inside.setSingleShot(true);
    QObject::connect(&inside, &QTimer::timeout, [&] {
        busyInside = storeBusy() && o.st->busy();
        o.st->watcher().step();
        other.set({H, HEL::HELPIDS}, T("HLP_MAIN"));
        innerRc = other.getByKey(H, 0);
        innerErr = other.error();
        happened.push_back(QStringLiteral("inner read"));
        later(nullptr, [&] { happened.push_back(QStringLiteral("first step")); });
        later(nullptr, [&] { happened.push_back(QStringLiteral("second step")); });
    });
    inside.start(100);
    window.cancelWhen = [&] { return !happened.empty(); };
    o.write(60);
    endCancelledStep();
    happened.push_back(QStringLiteral("write ended"));
    QTRY_COMPARE(happened.size(), size_t(4));

    QVERIFY(busyInside);
    QVERIFY(told.empty());
    QCOMPARE(innerRc, int(DriverFailure));
    QCOMPARE(int(innerErr.fault), int(Fault::Busy));
    QCOMPARE(window.shown.size(), size_t(1)); // the inner read showed no window of its own
    QCOMPARE(happened, (std::vector<QString>{"inner read", "write ended", "first step", "second step"}));
    QVERIFY(!storeBusy());
    o.st->watcher().step();
    QCOMPARE(told.size(), size_t(1));
    QVERIFY(told[0] & tableBit(H));
    o.remove();
    QCOMPARE(other.getByKey(H, 0), 0);
}

// A database of an earlier layout is upgraded on the store thread as its first table is made (the
// projects, missing), its help IDs with their progress told, rising to the end, while the thread
// that opened it serves its events; no Cancel is offered, since a failed open ends the program.
void StoreThreadTest::anUpgradeTellsItsProgress()
{
    TempFile file;
    QVERIFY(makeEarlierHelpIds(file.path.toStdString(), 100000));
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs quiet;
    NotingWaitingWindow window;
    {
        TableUse use(ctx, {TableId::Projects, H});
    }
    // The open waited (and the close may have, for the disk).
    QVERIFY(!window.shown.empty());
    QVERIFY(!window.shown[0].offeredCancel);
    QCOMPARE(window.shown[0].progressText, QStringLiteral("Upgrading the database to this version's layout..."));
    // Looked at every millisecond, the progress rose step by step.
    QVERIFY2(window.seen.size() >= 2, qPrintable(QString::number(window.seen.size())));
    QVERIFY(std::is_sorted(window.seen.begin(), window.seen.end()));
    QVERIFY(window.seen.back() <= 1000);
    // The rows are copied in batches, each told: a value before the first key's index was made.
    const int copyShare = 1000 / static_cast<int>(1 + sqlite::Schema(tableDef(H)).indexes().size());
    QVERIFY(std::any_of(window.seen.begin(), window.seen.end(), [&](int p) { return p > 0 && p < copyShare; }));
    QCOMPARE(rawInt(file.path, "SELECT count(*) FROM helpids"), qint64(100000));
    QCOMPARE(rawInt(file.path, "SELECT count(*) FROM sqlite_master WHERE name = 'helpids' AND sql LIKE "
                               "'%AUTOINCREMENT%'"),
             qint64(1));
}

QB_TEST(StoreThreadTest)
#include "tst_store_thread.moc"
