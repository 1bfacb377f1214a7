/*
 * Runs SingleInstance in a temporary runtime directory and checks who becomes the first copy, how
 * a later request reaches it, and what claim() reports when no lock can be had. init() points
 * XDG_RUNTIME_DIR at a new directory before each test function or data row, and cleanup() puts the
 * variable back. The tests play the other copies themselves, with a QLockFile, handwritten files
 * or a socket driven by ask(). Client and first copy share one thread, so a client waiting for an
 * answer must keep the event loop turning.
 */
#include "desktop/single_instance.h"
#include "support/test_registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace qb;

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstCopyListensForActivation();
    void staleFilesOfADeadCopyDoNotBlock_data();
    void staleFilesOfADeadCopyDoNotBlock();
    void aLiveLockIsNeverTakenOver();
    void aSilentFirstCopyIsReportedNotIgnored();
    void namesKeepProgramsApart();
    void noLockAtAllIsNotTakenForAnotherCopy();

private:
    // Asks a listening copy, as a later copy would, without blocking the event loop.
    static QByteArray ask(const QString& socketPath);
    std::unique_ptr<QTemporaryDir> runtime_;
    QByteArray oldRuntime_;
};

void SingleInstanceTest::init()
{
    // The assignment also destroys the directory of the previous test, with whatever lock and
    // socket files were left in it.
    runtime_ = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime_->isValid());
    oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime_->path().toUtf8());
    // If the class did not follow the variable, the tests would work on the lock of the real
    // session. A mismatch fails init(), and Qt Test then skips the test function.
    QCOMPARE(SingleInstance::directory(), runtime_->path());
}

void SingleInstanceTest::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", oldRuntime_);
}

QByteArray SingleInstanceTest::ask(const QString& socketPath)
{
    QLocalSocket s;
    QByteArray reply;
    QObject::connect(&s, &QLocalSocket::connected, [&] { s.write("activate\n"); });
    QObject::connect(&s, &QLocalSocket::readyRead, [&] { reply += s.readAll(); });
    // The slots are connected first, because a local connection can be established inside this
    // call. A refusal gives an empty reply and five seconds of silence give "(no answer)", so
    // neither can pass for "ok\n".
    s.connectToServer(socketPath);
    if (!QTest::qWaitFor([&] { return reply.endsWith('\n') || s.state() == QLocalSocket::UnconnectedState; }, 5000))
        reply = "(no answer)";
    return reply;
}

void SingleInstanceTest::firstCopyListensForActivation()
{
    SingleInstance first(QStringLiteral("qbtest"));
    QSignalSpy asked(&first, &SingleInstance::activationRequested);
    QCOMPARE(first.claim(), SingleInstance::Claim::First);
    QVERIFY(QFile::exists(first.lockPath()));
    // Only this user may reach it.
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // The mask drops the owner's bits: mode 0700 leaves nothing, while 0755 leaves read and
    // execute for group and others and fails.
    QCOMPARE(QFileInfo(first.socketPath()).permissions() & others, QFile::Permissions());
    QCOMPARE(ask(first.socketPath()), QByteArray("ok\n"));
    QCOMPARE(asked.count(), 1);
    QCOMPARE(ask(first.socketPath()), QByteArray("ok\n"));
    QCOMPARE(asked.count(), 2);
    // Anything else is not a request.
    QLocalSocket s;
    s.connectToServer(first.socketPath());
    QVERIFY(s.waitForConnected(2000));
    s.write("raise everything\n");
    // This wait runs the event loop, which lets the first copy read the line and hang up.
    QTRY_COMPARE(s.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(asked.count(), 2);
}

void SingleInstanceTest::staleFilesOfADeadCopyDoNotBlock_data()
{
    QTest::addColumn<bool>("staleLock");
    QTest::addColumn<bool>("staleSocket");
    QTest::newRow("lock") << true << false;
    QTest::newRow("socket") << false << true;
    QTest::newRow("both") << true << true;
}

void SingleInstanceTest::staleFilesOfADeadCopyDoNotBlock()
{
    QFETCH(bool, staleLock);
    QFETCH(bool, staleSocket);
    // It never claims; it only supplies the paths that `next` will use, as both have the same
    // name.
    SingleInstance probe(QStringLiteral("qbtest"));
    if (staleLock) {
        // The lock of a copy that died holding it: its own process id, which no longer runs.
        QProcess gone;
        gone.start(QStringLiteral("true"), {});
        QVERIFY(gone.waitForStarted(5000));
        // Read while the process runs, since QProcess reports 0 after it has finished.
        const qint64 deadPid = gone.processId();
        QVERIFY(deadPid > 0);
        QVERIFY(gone.waitForFinished(5000));
        QFile lock(probe.lockPath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // QLockFile expects process id, application name and host name on separate lines. The host
        // must be this one, or the process id could not be checked.
        lock.write(QByteArray::number(deadPid) + "\nquillbox\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QLockFile check(probe.lockPath());
        QVERIFY(check.getLockInfo(nullptr, nullptr, nullptr));
    }
    if (staleSocket) {
        QFile leftover(probe.socketPath());
        // An empty plain file is enough to occupy the socket's name with nobody listening behind
        // it.
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
    }
    SingleInstance next(QStringLiteral("qbtest"));
    QCOMPARE(next.claim(), SingleInstance::Claim::First);
    QCOMPARE(ask(next.socketPath()), QByteArray("ok\n"));
}

void SingleInstanceTest::aLiveLockIsNeverTakenOver()
{
    SingleInstance first(QStringLiteral("qbtest"));
    QCOMPARE(first.claim(), SingleInstance::Claim::First);
    // Even when the lock file is old: a running copy keeps it.
    QFile lock(first.lockPath());
    QVERIFY(lock.open(QIODevice::ReadWrite));
    // Two days is far beyond QLockFile's default stale time of 30 seconds, so age alone would
    // condemn this lock.
    QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    lock.close();
    QLockFile other(first.lockPath());
    QVERIFY(!other.tryLock(0));
    // This error means that somebody else holds the lock, as opposed to a missing directory or a
    // lack of permission.
    QCOMPARE(other.error(), QLockFile::LockFailedError);
    // The first still answers on its socket.
    QCOMPARE(ask(first.socketPath()), QByteArray("ok\n"));
}

void SingleInstanceTest::aSilentFirstCopyIsReportedNotIgnored()
{
    // A copy holding the lock that never listens: a later copy must not run beside it.
    QLockFile holder(SingleInstance(QStringLiteral("qbtest")).lockPath());
    holder.setStaleLockTime(0);
    QVERIFY(holder.tryLock(0));
    SingleInstance later(QStringLiteral("qbtest"));
    QElapsedTimer t;
    t.start();
    QCOMPARE(later.claim(), SingleInstance::Claim::Failed);
    QVERIFY(t.elapsed() < 10000);
}

void SingleInstanceTest::namesKeepProgramsApart()
{
    SingleInstance a(QStringLiteral("qbtest-a"));
    SingleInstance b(QStringLiteral("qbtest-b"));
    // Both objects live in one process at the same time, so only the name can keep the two claims
    // from colliding.
    QCOMPARE(a.claim(), SingleInstance::Claim::First);
    QCOMPARE(b.claim(), SingleInstance::Claim::First);
    QVERIFY(a.socketPath() != b.socketPath());
    QVERIFY(a.lockPath().startsWith(runtime_->path()));
}

void SingleInstanceTest::noLockAtAllIsNotTakenForAnotherCopy()
{
    // The runtime directory went away under the program: no copy holds a lock, none can be made.
    SingleInstance copy(QStringLiteral("qbtest"));
    const QString dir = QFileInfo(copy.lockPath()).path();
    QVERIFY(runtime_->remove());
    QVERIFY(!QFileInfo::exists(dir));
    QElapsedTimer t;
    t.start();
    // Unavailable, not Failed: no lock could be created, which says nothing about another copy.
    QCOMPARE(copy.claim(), SingleInstance::Claim::Unavailable);
    QVERIFY(t.elapsed() < 2000); // no waiting for an answer from a copy that is not there
}

QB_TEST(SingleInstanceTest)
#include "tst_single_instance.moc"
