#include "support/test_registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// One copy of the real program, with its own runtime directory and working directory.
class Copy {
public:
    Copy(const QString& runtimeDir, const QString& workDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("TMPDIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUILLBOX_TRACE"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workDir);
        process.setProgram(QStringLiteral(QUILLBOX_BIN));
    }
    ~Copy()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void start() { process.start(); }
    // Waits for a line of the program's trace.
    bool waitForLine(const QByteArray& line, int ms = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            out += process.readAllStandardOutput();
            if (out.split('\n').contains(line))
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }
    QProcess process;
    QByteArray out;
};

} // namespace

class SingleInstanceProcessTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void secondCopyActivatesTheFirstAndLeaves();
    void startsAfterTheFirstWasKilled();
    void startingAndClosingLeavesNoDatabase();

private:
    std::unique_ptr<QTemporaryDir> runtime_, work_;
};

void SingleInstanceProcessTest::init()
{
    runtime_ = std::make_unique<QTemporaryDir>();
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime_->isValid() && work_->isValid());
}

void SingleInstanceProcessTest::secondCopyActivatesTheFirstAndLeaves()
{
    Copy first(runtime_->path(), work_->path());
    first.start();
    QVERIFY2(first.waitForLine("shown"), first.out.constData());

    Copy second(runtime_->path(), work_->path());
    QElapsedTimer t;
    t.start();
    second.start();
    QVERIFY(second.process.waitForFinished(10000));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    // The second never showed a toolbar; the first was asked to come to the front and runs on.
    QVERIFY(!second.process.readAllStandardOutput().contains("shown"));
    QVERIFY2(first.waitForLine("activated"), first.out.constData());
    QCOMPARE(first.process.state(), QProcess::Running);
    QCOMPARE(first.out.count("shown\n"), 1);
}

void SingleInstanceProcessTest::startsAfterTheFirstWasKilled()
{
    {
        Copy first(runtime_->path(), work_->path());
        first.start();
        QVERIFY2(first.waitForLine("shown"), first.out.constData());
        ::kill(static_cast<pid_t>(first.process.processId()), SIGKILL);
        QVERIFY(first.process.waitForFinished(5000));
    }
    // Its lock and socket are still there.
    QVERIFY(!QDir(runtime_->path()).entryList(QDir::Files | QDir::System | QDir::Hidden).isEmpty());
    Copy next(runtime_->path(), work_->path());
    next.start();
    QVERIFY2(next.waitForLine("shown"), next.out.constData());
    // And it is the running copy now: a further start activates it.
    Copy later(runtime_->path(), work_->path());
    later.start();
    QVERIFY(later.process.waitForFinished(10000));
    QCOMPARE(later.process.exitCode(), 0);
    QVERIFY2(next.waitForLine("activated"), next.out.constData());
}

void SingleInstanceProcessTest::startingAndClosingLeavesNoDatabase()
{
    Copy copy(runtime_->path(), work_->path());
    copy.start();
    QVERIFY2(copy.waitForLine("shown"), copy.out.constData());
    copy.process.terminate(); // a close request, as from the session
    QVERIFY(copy.process.waitForFinished(10000));
    QCOMPARE(copy.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy.process.exitCode(), 0);
    QCOMPARE(QDir(work_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QB_TEST(SingleInstanceProcessTest)
#include "tst_instance.moc"
