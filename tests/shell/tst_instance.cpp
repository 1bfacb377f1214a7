/*
 * Runs the real program as separate processes to check that one database has one running copy, and
 * that a further start brings that copy forward and ends. A Copy wraps one process, points it at
 * the test's directories and gathers its standard output, where the lines "shown" and "activated"
 * tell what happened. Tests wait for "shown" before starting a second copy, so that the first has
 * taken its place by then, except where the race itself is the subject. The directories are made
 * anew before each test and data row, so no lock or database carries over.
 */
#include "support/test_registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// One copy of the real program, with its own runtime directory and working directory.
class Copy {
public:
    Copy(const QString& runtimeDir, const QString& workDir, const QStringList& arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("TMPDIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUILLBOX_TRACE"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workDir);
        process.setProgram(QStringLiteral(QUILLBOX_BIN));
        process.setArguments(arguments);
    }
    // A failed check leaves the test function early, so the process is killed here. Waiting for
    // its end keeps it from using the directories when the next init() deletes them.
    ~Copy()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Apart from the constructor, so that several copies can be prepared first and then started
    // close together.
    void start() { process.start(); }
    // Waits for a line of the program's trace.
    bool waitForLine(const QByteArray& line, int ms = 15000)
    {
        QElapsedTimer t;
        t.start();
        // Output gathered by earlier calls is searched too, so a line that came before the call is
        // still found. Whole lines are compared: "shown" does not match inside a longer line.
        // Reading comes before the state check, so the last words of a program that has just ended
        // still count.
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
    void oneCopyPerDatabase_data();
    void oneCopyPerDatabase();
    void startsAtTheSameMomentLeaveOneCopy();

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

// SIGKILL cannot be caught, so the first copy gets no chance to tidy up. The listing asks for
// QDir::System as well, because a socket is not counted as a plain file.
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
    // A program that did not handle the terminate signal would be reported as CrashExit, so this
    // shows that it closed down by itself.
    QCOMPARE(copy.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy.process.exitCode(), 0);
    QCOMPARE(QDir(work_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void SingleInstanceProcessTest::oneCopyPerDatabase_data()
{
    // How the second start names its database; "A" and "B" stand for two folders, "L" for a link
    // to A; the first copy runs with no option in A.
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("sameDatabase");
    QTest::newRow("same folder") << "A" << QStringList{} << true;
    QTest::newRow("same folder named") << "B" << QStringList{"--database-dir", "A"} << true;
    QTest::newRow("through a link") << "L" << QStringList{} << true;
    QTest::newRow("another folder") << "B" << QStringList{} << false;
    QTest::newRow("another folder named") << "A" << QStringList{"--database-dir", "B"} << false;
}

// A start on the running copy's database brings it to the front; one on another database runs
// beside it.
void SingleInstanceProcessTest::oneCopyPerDatabase()
{
    QFETCH(QString, workDir);
    QFETCH(QStringList, arguments);
    QFETCH(bool, sameDatabase);
    const QDir root(work_->path());
    QVERIFY(root.mkdir(QStringLiteral("A")) && root.mkdir(QStringLiteral("B")));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("A")), root.filePath(QStringLiteral("L"))));
    // A one-letter argument stands for a folder and becomes its full path, while "--database-dir"
    // is longer and stays as it is. A bare "A" would depend on the second copy's own working
    // directory.
    for (QString& a : arguments)
        if (a.size() == 1)
            a = root.filePath(a);
    // Both copies share one runtime directory, so the database alone has to decide whether they
    // meet.
    Copy first(runtime_->path(), root.filePath(QStringLiteral("A")));
    first.start();
    QVERIFY2(first.waitForLine("shown"), first.out.constData());

    Copy second(runtime_->path(), root.filePath(workDir), arguments);
    second.start();
    if (sameDatabase) {
        QVERIFY(second.process.waitForFinished(15000));
        QCOMPARE(second.process.exitCode(), 0);
        QVERIFY(!second.out.contains("shown"));
        QVERIFY2(first.waitForLine("activated"), first.out.constData());
        return;
    }
    QVERIFY2(second.waitForLine("shown"), second.out.constData());
    QCOMPARE(second.process.state(), QProcess::Running);
    // Neither took the other for itself.
    QVERIFY(!first.waitForLine("activated", 300));
    QVERIFY(!second.out.contains("activated"));
}

// Several starts on one database at the same moment: one toolbar, the others bring it forward.
void SingleInstanceProcessTest::startsAtTheSameMomentLeaveOneCopy()
{
    constexpr int Starts = 3;
    std::vector<std::unique_ptr<Copy>> copies;
    for (int i = 0; i < Starts; ++i)
        copies.push_back(std::make_unique<Copy>(runtime_->path(), work_->path()));
    for (auto& c : copies)
        c->start();
    // Gives each process up to 50 ms to report its end and counts those no longer running; the
    // comparison adds 0 or 1.
    const auto ended = [&copies] {
        int n = 0;
        for (auto& c : copies) {
            c->process.waitForFinished(50);
            n += c->process.state() == QProcess::NotRunning;
        }
        return n;
    };
    // With three starts this waits for two to end. Which one stays is left open, so the loop below
    // looks for it.
    QTRY_COMPARE_WITH_TIMEOUT(ended(), Starts - 1, 20000);
    Copy* first = nullptr;
    for (auto& c : copies) {
        if (c->process.state() != QProcess::NotRunning) {
            first = c.get();
            continue;
        }
        QCOMPARE(c->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(c->process.exitCode(), 0);
        QVERIFY(!c->process.readAllStandardOutput().contains("shown"));
    }
    QVERIFY(first);
    QVERIFY2(first->waitForLine("shown"), first->out.constData());
    // The expression runs again at every try and appends what is new, so lines that come in
    // separate reads add up to the two expected. The cast matches the type count() returns, as the
    // comparison needs.
    QTRY_COMPARE_WITH_TIMEOUT((first->out += first->process.readAllStandardOutput()).count("activated\n"),
                              qsizetype(Starts - 1), 15000);
}

QB_TEST(SingleInstanceProcessTest)
#include "tst_instance.moc"
