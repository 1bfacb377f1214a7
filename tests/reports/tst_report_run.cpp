// The report run: its progress window, Cancel, the selected project, the calling convention and
// the tables it holds while it works.
#include "report_fixture.h"
#include "store/text_qstring.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include "dialogs/waiting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <set>
#include <utility>

using namespace qb;
using qbtest::ReportFixture;

namespace {

QStringList allDetailLines(const qbtest::PageLog& log)
{
    QStringList out;
    for (const auto& page : log.pages)
        out += ReportFixture::detailLines(page);
    return out;
}

void fillHelpIds(ReportFixture& fx, const QString& project, int count)
{
    for (int i = 0; i < count; ++i)
        fx.addHelpId(QStringLiteral("H%1").arg(i, 3, 10, QLatin1Char('0')), project, QStringLiteral("Proc"));
}

// Many help IDs of one project, filed in one transaction.
void fileManyHelpIds(Station& station, const QString& project, int count)
{
    Context ctx(station);
    TableUse use(ctx, {TableId::Helpids});
    QCOMPARE(ctx.begin(TableId::Helpids, 2), 0);
    for (int i = 0; i < count; ++i) {
        ctx.clear(TableId::Helpids);
        ctx.set({TableId::Helpids, HEL::HELPIDS}, fromQString(QStringLiteral("H%1").arg(i, 6, 10, QLatin1Char('0'))));
        ctx.set({TableId::Helpids, HEL::PROJECTNAME}, fromQString(project));
        ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, T("Proc"));
        QCOMPARE(ctx.add(TableId::Helpids), 0);
    }
    QCOMPARE(ctx.commit(TableId::Helpids), 0);
}

// Answers every question with OK and keeps the window each notice opened over.
class NoticeOwners final : public Dialogs {
public:
    NoticeOwners() { setDialogs(this); }
    ~NoticeOwners() override { setDialogs(nullptr); }
    int message(const MessageRequest&) override { return AnswerOk; }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override { return {}; }
    [[noreturn]] void halt(const QString&) override { std::abort(); }
    void notice(const QString&, const QString& text) override
    {
        texts << text;
        owners << DialogOwner::current();
    }
    QStringList texts;
    QList<QObject*> owners;
};

// The project Big with `count` help IDs, selected for the report.
void selectBigProject(ReportFixture& fx, int count)
{
    fx.addProject(QStringLiteral("Big"));
    fillHelpIds(fx, QStringLiteral("Big"), count);
    ReportFixture::select(QStringLiteral("Big"));
}

} // namespace

class ReportRunTest : public QObject {
    Q_OBJECT
private slots:
    void nothingMatchingOpensAndClosesAtOnce_data();
    void nothingMatchingOpensAndClosesAtOnce();
    void cancelAfterFirstCycleKeepsPages_data();
    void cancelAfterFirstCycleKeepsPages();
    void cancelBeforeFirstCyclePrintsNothing();
    void cycleHandlesAtLeastItsRecords();
    void ticksSkipWhileTheStoreIsBusy_data();
    void ticksSkipWhileTheStoreIsBusy();
    void selectsTheProjectsRecords_data();
    void selectsTheProjectsRecords();
    void percentageCountsTheProjectsRecords();
    void percentageStaysTrueWhenAnotherStationWrites_data();
    void percentageStaysTrueWhenAnotherStationWrites();
    void percentText_data();
    void percentText();
    void projectIsTakenWhenTheRunStarts();
    void tablesAreHeldForTheRun();
    void failedOutputIsNotReportedAsPrinted();
    void startReportWritesTheHelpIdList();
    void countingAndPrintingSpanSeveralTicks();
    void progressWindowOnlyForALongRun();
    void pagesAreDrawnOffTheGuiThread();
    void noticeOpensOverTheBrowse();
    void pdfGoesWhereTheUserLooks_data();
    void pdfGoesWhereTheUserLooks();
};

void ReportRunTest::nothingMatchingOpensAndClosesAtOnce_data()
{
    QTest::addColumn<bool>("windowAtOnce"); // else the run ends before its window would come up
    QTest::newRow("window at once") << true;
    QTest::newRow("no window") << false;
}

void ReportRunTest::nothingMatchingOpensAndClosesAtOnce()
{
    QFETCH(bool, windowAtOnce);
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("Empty"));
    fillHelpIds(fx, QStringLiteral("Other"), 30);
    ReportFixture::select(QStringLiteral("Empty"));
    globals().CallResponse = RequestCompleted;

    ReportRun run(ReportId::PrnHelpId);
    run.setProgressDelay(windowAtOnce ? 0 : 600000);

    qbtest::PageLog log(run);
    bool opened = false;
    int cycles = 0;
    run.start();
    if (windowAtOnce) {
        connect(run.window(), &ProgressWindow::opened, this, [&] { opened = true; });
        QVERIFY(run.window()->isVisible());
    }
    connect(&run, &ReportRun::cycleDone, this, [&] { ++cycles; });
    QVERIFY(ReportFixture::waitFinished(run));

    QCOMPARE(opened, windowAtOnce);
    QCOMPARE(run.window() != nullptr, windowAtOnce);
    if (run.window())
        QVERIFY(!run.window()->isVisible());
    QCOMPARE(cycles, 0);
    QVERIFY(log.pages.empty());
    QVERIFY(!QFileInfo::exists(fx.pdfPath));
    QCOMPARE(globals().CallResponse, int(RequestCancelled));
    QVERIFY(dialogs.notices.isEmpty());
}

void ReportRunTest::cancelAfterFirstCycleKeepsPages_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Esc key") << true;
}

void ReportRunTest::cancelAfterFirstCycleKeepsPages()
{
    QFETCH(bool, byEscape);
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    selectBigProject(fx, 120);

    ReportRun run(ReportId::PrnHelpId);
    run.setProgressDelay(0); // its window looked at
    qbtest::cycleByRecords(run);
    run.start();
    int cycles = 0;
    // The user presses Cancel as soon as the first cycle has shown its progress.
    connect(&run, &ReportRun::cycleDone, this, [&] {
        if (++cycles != 1)
            return;
        if (byEscape)
            QTest::keyClick(run.window(), Qt::Key_Escape);
        else
            QTest::mouseClick(run.window()->controlAs<QAbstractButton>(ProgressWindow::CancelButton), Qt::LeftButton);
    });
    QVERIFY(ReportFixture::waitFinished(run));

    QCOMPARE(cycles, 1);
    QCOMPARE(run.recordsPrinted(), ReportRun::RecordsPerCycle);
    QCOMPARE(globals().CallResponse, int(RequestCancelled));
    // The job was closed, not thrown away: the PDF holds the 25 lines in key order.
    QVERIFY(run.outcome().ok);
    const QString text = ReportFixture::pdfText(fx.pdfPath);
    QVERIFY(text.contains(QStringLiteral("H000")));
    QVERIFY(text.contains(QStringLiteral("H024")));
    QVERIFY(!text.contains(QStringLiteral("H025")));
    QCOMPARE(text.count(QRegularExpression(QStringLiteral("^ *H\\d{3} +Proc$"), QRegularExpression::MultilineOption)),
             25);
    QCOMPARE(dialogs.notices.size(), 1);
    QVERIFY(dialogs.notices.front().contains(fx.pdfPath));
}

void ReportRunTest::cancelBeforeFirstCyclePrintsNothing()
{
    qbtest::ScriptedDialogs dialogs; // no notice expected
    ReportFixture fx;
    selectBigProject(fx, 60);

    ReportRun run(ReportId::PrnHelpId);
    run.setProgressDelay(0); // its window looked at
    run.start();
    int cycles = 0;
    connect(&run, &ReportRun::cycleDone, this, [&] { ++cycles; });
    // Cancel as soon as the window is up, before the first timer tick. No job has been started
    // yet: a printer would put out the blank page it began.
    bool jobStartedEarly = false;
    connect(run.window(), &ProgressWindow::opened, this, [&] {
        jobStartedEarly = QFileInfo::exists(fx.pdfPath);
        QTest::mouseClick(run.window()->controlAs<QAbstractButton>(ProgressWindow::CancelButton), Qt::LeftButton);
    });
    QVERIFY(ReportFixture::waitFinished(run));

    QCOMPARE(cycles, 0);
    QVERIFY(!jobStartedEarly);
    QCOMPARE(run.recordsPrinted(), 0);
    QCOMPARE(globals().CallResponse, int(RequestCancelled));
    QVERIFY(!QFileInfo::exists(fx.pdfPath));
    QVERIFY2(dialogs.notices.isEmpty(), qPrintable(dialogs.notices.join(QLatin1Char('\n'))));
}

void ReportRunTest::cycleHandlesAtLeastItsRecords()
{
    // However fast the machine, a tick prints at least the 25 records of a cycle (and by default
    // goes on for a few milliseconds more), until the last.
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    selectBigProject(fx, 300);
    ReportRun run(ReportId::PrnHelpId);
    QList<int> printed;
    connect(&run, &ReportRun::cycleDone, this, [&] { printed << run.recordsPrinted(); });
    run.start();
    QVERIFY(ReportFixture::waitFinished(run));
    QVERIFY(!printed.isEmpty());
    QCOMPARE(printed.last(), 300);
    for (qsizetype i = 0; i + 1 < printed.size(); ++i)
        QVERIFY(printed[i] - (i > 0 ? printed[i - 1] : 0) >= ReportRun::RecordsPerCycle);
}

void ReportRunTest::ticksSkipWhileTheStoreIsBusy_data()
{
    QTest::addColumn<bool>("inWait"); // else: inside an operation of the station, as a save's message
    QTest::newRow("another window waits for the store") << true;
    QTest::newRow("a save of the station asks the user") << false;
}

// While another window waits for the store, or a save of the station is in the middle of its steps
// (asking the user something), the run's ticks come and go without a record: a read of its own
// would have to wait inside that wait, or read in the save's transaction. Once it is over the run
// goes on to its end.
void ReportRunTest::ticksSkipWhileTheStoreIsBusy()
{
    QFETCH(bool, inWait);
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    selectBigProject(fx, 120);
    ReportRun run(ReportId::PrnHelpId);
    qbtest::cycleByRecords(run);
    int cycles = 0, ticks = 0, cyclesInWait = 0, printedInWait = -1;
    bool waiting = false, waited = false;
    QTimer pace; // beats as the run's own ticks do
    pace.setInterval(ProgressWindow::TimerIntervalMs);
    connect(&pace, &QTimer::timeout, this, [&] { ++ticks; });
    connect(&run, &ReportRun::cycleDone, this, [&] {
        cyclesInWait += waiting;
        if (++cycles != 1)
            return;
        pace.start();
        // After the first cycle the store is busy for ten of the run's ticks.
        QTimer::singleShot(0, this, [&] {
            const int until = ticks + 10;
            auto over = [&, until] { return ticks >= until || run.isFinished(); };
            waiting = true;
            if (inWait) {
                WaitRequest request;
                request.finished = over;
                waitLocally(request);
            } else {
                Station::Operation saving(Station::main());
                QVERIFY(QTest::qWaitFor(over, 20000));
            }
            waiting = false;
            waited = true;
            printedInWait = run.recordsPrinted();
        });
    });
    run.start();
    QVERIFY(ReportFixture::waitFinished(run));
    QVERIFY(waited);
    QCOMPARE(cyclesInWait, 0);
    QCOMPARE(printedInWait, ReportRun::RecordsPerCycle);
    QCOMPARE(run.recordsPrinted(), 120);
    QCOMPARE(run.response(), int(RequestCompleted));
}

void ReportRunTest::selectsTheProjectsRecords_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("named project") << "ACME" << QStringList{"A_ONE", "C_THREE"};
    QTest::newRow("all spaces: records without a project") << "" << QStringList{"B_TWO", "E_FIVE"};
    QTest::newRow("case differs: another project") << "acme" << QStringList{"D_FOUR"};
    QTest::newRow("prefix of a project") << "ACM" << QStringList{};
}

void ReportRunTest::selectsTheProjectsRecords()
{
    QFETCH(QString, selected);
    QFETCH(QStringList, expected);

    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("ACME"));
    fx.addHelpId(QStringLiteral("C_THREE"), QStringLiteral("ACME"));
    fx.addHelpId(QStringLiteral("E_FIVE"), QString());
    fx.addHelpId(QStringLiteral("A_ONE"), QStringLiteral("ACME"));
    fx.addHelpId(QStringLiteral("D_FOUR"), QStringLiteral("acme"));
    fx.addHelpId(QStringLiteral("B_TWO"), QString());
    fx.addHelpId(QStringLiteral("F_SIX"), QStringLiteral("ACME Ltd"));
    ReportFixture::select(selected);

    ReportRun run(ReportId::PrnHelpId);
    qbtest::PageLog log(run);
    run.start();
    QVERIFY(ReportFixture::waitFinished(run));
    QCOMPARE(allDetailLines(log), expected);
    QCOMPARE(globals().CallResponse, int(expected.isEmpty() ? RequestCancelled : RequestCompleted));
}

void ReportRunTest::percentageCountsTheProjectsRecords()
{
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("Mine"));
    fillHelpIds(fx, QStringLiteral("Mine"), 60);
    fillHelpIds(fx, QStringLiteral("Theirs"), 200);
    ReportFixture::select(QStringLiteral("Mine"));

    ReportRun run(ReportId::PrnHelpId);
    run.setProgressDelay(0); // its window looked at
    qbtest::cycleByRecords(run);
    run.start();
    QStringList shown{run.window()->text3()};
    QList<int> bars{run.window()->barPercent()};
    connect(&run, &ReportRun::cycleDone, this, [&] {
        shown << run.window()->text3();
        bars << run.window()->barPercent();
    });
    QVERIFY(ReportFixture::waitFinished(run));

    QCOMPARE(run.recordsToProcess(), 60);
    QCOMPARE(run.window()->windowTitle(), QStringLiteral("Printing Report"));
    QCOMPARE(run.window()->text1(), QString());
    // Each cycle reads one record beyond those it printed: 26, 51 and 60 of 60 read. The bar moves
    // with the project's records, not with a fixed 20 that would fill it at the twentieth.
    QCOMPARE(shown, (QStringList{"0.0% Completed", " 43.3% Completed", " 85.0% Completed", "100.0% Completed"}));
    QCOMPARE(bars, (QList<int>{0, 43, 85, 100}));
}

void ReportRunTest::percentageStaysTrueWhenAnotherStationWrites_data()
{
    QTest::addColumn<int>("change"); // records another station adds (> 0) or deletes (< 0) meanwhile
    QTest::newRow("records added") << 40;
    QTest::newRow("records deleted") << -30;
}

void ReportRunTest::percentageStaysTrueWhenAnotherStationWrites()
{
    QFETCH(int, change);
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("P"));
    fillHelpIds(fx, QStringLiteral("P"), 60);
    ReportFixture::select(QStringLiteral("P"));
    Station other(fx.dir.filePath(QStringLiteral("tallydb.sqlite")).toStdString());

    ReportRun run(ReportId::PrnHelpId);
    run.setProgressDelay(0); // its window looked at
    qbtest::cycleByRecords(run);
    run.start();
    QStringList shown;
    QList<int> bars;
    bool changed = false;
    connect(&run, &ReportRun::cycleDone, this, [&] {
        shown << run.window()->text3();
        bars << run.window()->barPercent();
        if (changed)
            return;
        changed = true;
        // The other station works on records the run has not reached yet (all after H030).
        Context ctx(other);
        TableUse use(ctx, {TableId::Helpids});
        for (int i = 0; i < std::abs(change); ++i) {
            ctx.clear(TableId::Helpids);
            ctx.set({TableId::Helpids, HEL::PROJECTNAME}, T("P"));
            if (change > 0) {
                ctx.set({TableId::Helpids, HEL::HELPIDS},
                        fromQString(QStringLiteral("H9%1").arg(i, 2, 10, QLatin1Char('0'))));
                QCOMPARE(ctx.add(TableId::Helpids), 0);
            } else {
                ctx.set({TableId::Helpids, HEL::HELPIDS},
                        fromQString(QStringLiteral("H%1").arg(30 + i, 3, 10, QLatin1Char('0'))));
                QCOMPARE(ctx.getByKey(TableId::Helpids, HEL::HELPKEY), 0);
                QCOMPARE(ctx.erase(TableId::Helpids), 0);
            }
        }
    });
    QVERIFY(ReportFixture::waitFinished(run));

    QVERIFY(changed);
    QCOMPARE(globals().CallResponse, int(RequestCompleted));
    QVERIFY(run.recordsPrinted() >= 30);
    QVERIFY(run.recordsPrinted() <= 60 + std::max(change, 0));
    QCOMPARE(shown.last(), QStringLiteral("100.0% Completed"));
    QCOMPARE(bars.last(), 100);
    QCOMPARE(run.window()->text3(), QStringLiteral("100.0% Completed"));
    for (int i = 1; i < bars.size(); ++i)
        QVERIFY(bars[i] >= bars[i - 1] && bars[i] <= 100);
    for (const QString& t : shown)
        QVERIFY2(t.size() == 16 && t.endsWith(QStringLiteral("% Completed")), qPrintable(t));
}

void ReportRunTest::percentText_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "  0.0% Completed";
    QTest::newRow("one digit") << 4.5 << "  4.5% Completed";
    QTest::newRow("two digits") << 55.0 << " 55.0% Completed";
    QTest::newRow("full") << 100.0 << "100.0% Completed";
}

void ReportRunTest::percentText()
{
    QFETCH(double, percent);
    QFETCH(QString, text);
    QCOMPARE(ReportRun::percentText(percent), text);
}

void ReportRunTest::projectIsTakenWhenTheRunStarts()
{
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("First"));
    fx.addProject(QStringLiteral("Second"));
    fillHelpIds(fx, QStringLiteral("First"), 90);
    fillHelpIds(fx, QStringLiteral("Second"), 90);
    ReportFixture::select(QStringLiteral("First"));

    ReportRun run(ReportId::PrnHelpId);

    qbtest::PageLog log(run);
    run.start();
    // Another browse highlights another project while the report runs.
    connect(&run, &ReportRun::cycleDone, this, [] { ReportFixture::select(QStringLiteral("Second")); });
    QVERIFY(ReportFixture::waitFinished(run));

    QCOMPARE(run.recordsPrinted(), 90);
    for (const auto& page : log.pages) {
        const QStringList t = ReportFixture::texts(page);
        QVERIFY(t.contains(QStringLiteral("First")));
        QVERIFY(!t.contains(QStringLiteral("Second")));
    }
    QCOMPARE(globals().CallResponse, int(RequestCompleted));
}

void ReportRunTest::tablesAreHeldForTheRun()
{
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("P"));
    fillHelpIds(fx, QStringLiteral("P"), 60);
    ReportFixture::select(QStringLiteral("P"));
    Station& st = *fx.station;
    QCOMPARE(st.useCount(TableId::Helpids), 0);

    ReportRun run(ReportId::PrnHelpId);
    run.start();
    QList<int> held;
    connect(&run, &ReportRun::cycleDone, this,
            [&] { held << st.useCount(TableId::Projects) << st.useCount(TableId::Helpids); });
    QVERIFY(ReportFixture::waitFinished(run));

    QVERIFY(!held.isEmpty());
    for (int n : held)
        QCOMPARE(n, 1);
    QCOMPARE(st.useCount(TableId::Projects), 0);
    QCOMPARE(st.useCount(TableId::Helpids), 0);
    QVERIFY(!st.table(TableId::Helpids).isOpen());
}

void ReportRunTest::failedOutputIsNotReportedAsPrinted()
{
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("P"));
    fillHelpIds(fx, QStringLiteral("P"), 3);
    ReportFixture::select(QStringLiteral("P"));
    const QString unwritable = fx.dir.filePath(QStringLiteral("no/such/dir/out.pdf"));
    setPrintPdfOverride(unwritable);

    ReportRun run(ReportId::PrnHelpId);
    run.start();
    QVERIFY(ReportFixture::waitFinished(run));

    QVERIFY(!run.outcome().ok);
    QCOMPARE(globals().CallResponse, int(RequestCancelled));
    QCOMPARE(dialogs.notices.size(), 1);
    QVERIFY(dialogs.notices.front().startsWith(QStringLiteral("Nothing was printed.")));
    QVERIFY(!QFileInfo::exists(unwritable));
    QCOMPARE(fx.station->useCount(TableId::Helpids), 0);
}

void ReportRunTest::startReportWritesTheHelpIdList()
{
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("Payroll"));
    fx.addProject(QStringLiteral("Stock"));
    QStringList ids;
    for (int i = 59; i >= 0; --i) {
        const QString id = QStringLiteral("HLP_%1").arg(i, 2, 10, QLatin1Char('0'));
        fx.addHelpId(id, QStringLiteral("Payroll"), QStringLiteral("Window%1").arg(i));
        fx.addHelpId(id + QStringLiteral("_S"), QStringLiteral("Stock"), QStringLiteral("Other"));
        ids.prepend(id);
    }
    ReportFixture::select(QStringLiteral("Payroll"));
    globals().CallRequest = InsertRecord;

    startReport(ReportId::PrnHelpId);
    // Queued: nothing has happened yet when the call returns.
    QCOMPARE(globals().CallRequest, int(InsertRecord));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(fx.pdfPath) && globals().CallResponse == RequestCompleted, 20000);
    QCOMPARE(globals().CallRequest, 0);

    const QString text = ReportFixture::pdfText(fx.pdfPath);
    QVERIFY(text.contains(QStringLiteral("Help Ids")));
    QVERIFY(text.contains(QStringLiteral("Project:")));
    QVERIFY(text.contains(QStringLiteral("Payroll")));
    QVERIFY(!text.contains(QStringLiteral("Stock")));
    QVERIFY(!text.contains(QStringLiteral("_S")));
    // Every help ID of the project, in key order, each with its procedure on its line.
    qsizetype from = 0;
    for (int i = 0; i < ids.size(); ++i) {
        const qsizetype at = text.indexOf(ids[i], from);
        QVERIFY2(at >= 0, qPrintable(ids[i]));
        const qsizetype eol = text.indexOf(QLatin1Char('\n'), at);
        QVERIFY(text.mid(at, eol - at).contains(QStringLiteral("Window%1").arg(i)));
        from = eol;
    }
    QCOMPARE(dialogs.notices.size(), 1);
    QVERIFY(dialogs.notices.front().contains(fx.pdfPath));
    // The run has gone: no progress window is left behind.
    QTRY_VERIFY(std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                             [](QWidget* w) { return qobject_cast<ProgressWindow*>(w) != nullptr; }));
}

void ReportRunTest::countingAndPrintingSpanSeveralTicks()
{
    // With the default budget, counting and printing 20,000 records each take several ticks on any
    // machine: no tick does all the work at once.
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("Many"));
    fileManyHelpIds(*fx.station, QStringLiteral("Many"), 20000);
    ReportFixture::select(QStringLiteral("Many"));
    ReportRun run(ReportId::PrnHelpId);
    int countTicks = 0, printTicks = 0;
    connect(&run, &ReportRun::countStep, this, [&] { ++countTicks; });
    connect(&run, &ReportRun::cycleDone, this, [&] { ++printTicks; });
    run.start();
    QVERIFY(ReportFixture::waitFinished(run, 120000));
    QCOMPARE(run.recordsPrinted(), 20000);
    QCOMPARE(run.recordsToProcess(), 20000);
    QVERIFY2(countTicks >= 2, qPrintable(QString::number(countTicks)));
    QVERIFY2(printTicks >= 2, qPrintable(QString::number(printTicks)));
    QVERIFY(run.outcome().ok);
    QCOMPARE(run.outcome().pages, (20000 + 42) / 43);
}

void ReportRunTest::progressWindowOnlyForALongRun()
{
    // The window comes once the run has taken a while, and shows how far it has come then.
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("Big"));
    fillHelpIds(fx, QStringLiteral("Big"), 200);
    ReportFixture::select(QStringLiteral("Big"));
    ReportRun run(ReportId::PrnHelpId);
    run.setProgressDelay(20);
    qbtest::cycleByRecords(run);
    QString firstShown;
    bool held = false;
    connect(&run, &ReportRun::cycleDone, this, [&] {
        if (!std::exchange(held, true))
            QThread::msleep(50); // the program busy past the delay in the first cycle
        if (run.window() && firstShown.isEmpty())
            firstShown = run.window()->text3();
    });
    run.start();
    QVERIFY(!run.window());
    QVERIFY(ReportFixture::waitFinished(run));
    QVERIFY2(firstShown.endsWith(QStringLiteral("% Completed")) && !firstShown.startsWith(QStringLiteral("0.0")),
             qPrintable(firstShown));
    QVERIFY(run.window() && !run.window()->isVisible());
}

void ReportRunTest::pagesAreDrawnOffTheGuiThread()
{
    // The pages are drawn and the PDF written on the print's own thread, not in the ticks.
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("P"));
    fileManyHelpIds(*fx.station, QStringLiteral("P"), 2000);
    ReportFixture::select(QStringLiteral("P"));
    ReportRun run(ReportId::PrnHelpId);
    std::mutex m;
    std::set<QThread*> drawnOn;
    bool watching = false;
    connect(&run, &ReportRun::cycleDone, this, [&] {
        if (std::exchange(watching, true))
            return;
        QVERIFY(run.print());
        connect(
            run.print(), &PrintSpool::pagePrinted, this,
            [&] {
                const std::lock_guard lock(m);
                drawnOn.insert(QThread::currentThread());
            },
            Qt::DirectConnection);
    });
    run.start();
    QVERIFY(ReportFixture::waitFinished(run, 60000));
    QVERIFY(run.outcome().ok);
    QCOMPARE(run.outcome().pages, (2000 + 42) / 43);
    QVERIFY(!drawnOn.empty());
    QVERIFY(drawnOn.count(QThread::currentThread()) == 0);
}

void ReportRunTest::noticeOpensOverTheBrowse()
{
    // Started from a browse, the report's notice opens over that browse, not in the middle of the
    // screen; the report's progress window is gone by then.
    NoticeOwners dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("Payroll"));
    fillHelpIds(fx, QStringLiteral("Payroll"), 3);
    ReportFixture::select(QStringLiteral("Payroll"));
    QWidget browse;
    browse.setWindowTitle(QStringLiteral("Help Ids"));
    browse.show();
    browse.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&browse));
    startReport(ReportId::PrnHelpId);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.texts.size(), 1, 20000);
    QVERIFY(dialogs.texts.front().contains(fx.pdfPath));
    QCOMPARE(dialogs.owners.front(), &browse);
}

void ReportRunTest::pdfGoesWhereTheUserLooks_data()
{
    QTest::addColumn<bool>("databaseOption");
    QTest::newRow("started without a database option: the working directory") << false;
    QTest::newRow("a database elsewhere: the documents folder") << true;
}

void ReportRunTest::pdfGoesWhereTheUserLooks()
{
    // With no printer, the PDF is named after the report and the project, and goes where the user
    // looks for it: the documents folder, or the working directory for a program started there
    // without a database option, as the layouts expect.
    QFETCH(bool, databaseOption);
    qbtest::ScriptedDialogs dialogs;
    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    QVERIFY(QDir::setCurrent(dir.path()));
    qputenv("HOME", QFile::encodeName(dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(".config")));
    {
        const std::string where = databaseOption ? dir.filePath("db/tallydb.sqlite").toStdString() : DatabaseFileName;
        QVERIFY(QDir(dir.path()).mkpath("db"));
        Station station(where);
        Station::setMain(&station);
        globals() = Globals();
        {
            Context ctx(station);
            TableUse use(ctx, {TableId::Projects, TableId::Helpids});
            ctx.clear(TableId::Projects);
            ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("Payroll"));
            QCOMPARE(ctx.add(TableId::Projects), 0);
        }
        fileManyHelpIds(station, QStringLiteral("Payroll"), 5);
        ReportFixture::select(QStringLiteral("Payroll"));
        setPrintPdfOverride(QString()); // where the program itself puts the pages
        bool printer = false;
        for (int i = 0; i < 2; ++i) {
            ReportRun run(ReportId::PrnHelpId, station);
            run.start();
            QVERIFY(ReportFixture::waitFinished(run));
            QVERIFY2(run.outcome().ok, qPrintable(run.outcome().error));
            printer = run.outcome().pdfPath.isEmpty();
        }
        Station::setMain(nullptr);
        if (printer) {
            QVERIFY(QDir::setCurrent(oldCwd));
            qputenv("HOME", oldHome);
            QSKIP("a printer is installed: the pages went to it");
        }
    }
    QVERIFY(QDir::setCurrent(oldCwd));
    qputenv("HOME", oldHome);
    oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);

    const QString day = QDate::currentDate().toString(Qt::ISODate);
    const QDir folder(databaseOption ? dir.filePath("Documents") : dir.path());
    // Printed twice: two files, the first one kept.
    QCOMPARE(folder.entryList({"*.pdf"}, QDir::Files, QDir::Name),
             (QStringList{"Help Ids - Payroll " + day + " (2).pdf", "Help Ids - Payroll " + day + ".pdf"}));
    QCOMPARE(dialogs.notices.size(), 2);
    QVERIFY(dialogs.notices.back().contains(folder.filePath("Help Ids - Payroll " + day + " (2).pdf")));
}

QB_TEST(ReportRunTest)
#include "tst_report_run.moc"
