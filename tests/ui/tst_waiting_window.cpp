// The wait for work on another thread, as a window of the program sees it: a waiting window after a
// moment, over the window that waits, with Cancel or with the work's progress; and every other
// window blocked meanwhile, the user's input to them dropped and never replayed.
#include "support/test_registry.h"
#include "support/window_checks.h"
#include "ui/waiting_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using namespace qb;

namespace {

// A window of the program's that waits: an entry and a button.
struct WaitingOwner {
    WaitingOwner()
    {
        auto* layout = new QVBoxLayout(&window);
        entry = new QLineEdit(&window);
        button = new QPushButton(QStringLiteral("Press"), &window);
        layout->addWidget(entry);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++presses; });
        window.resize(400, 300);
        window.show();
        window.activateWindow();
    }
    bool ready()
    {
        return QTest::qWaitFor([this] { return QApplication::activeWindow() == &window; });
    }
    QWidget window;
    QLineEdit* entry = nullptr;
    QPushButton* button = nullptr;
    int presses = 0;
};

// Runs a wait that ends when `step`, asked every few milliseconds, answers true (or after ten
// seconds). `request` supplies the texts, the progress and the Cancel; its finished() is the
// test's. Returns how long the wait ran.
qint64 runWait(WaitRequest request, const std::function<bool()>& step)
{
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    request.finished = [&] { return done; };
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] { done = done || step() || clock.elapsed() > 10000; });
    ticks.start();
    waitLocally(request);
    return clock.elapsed();
}

ProgressWindow* shownWaitingWindow()
{
    ProgressWindow* w = qtWaitingWindow().window();
    return w && w->isVisible() ? w : nullptr;
}

} // namespace

class WaitingWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void appearsOverTheWaitingWindowWithCancel();
    void longWorkShowsItsProgress();
    void inputMeanwhileIsDropped();
};

void WaitingWindowTest::init()
{
    setWaitingWindow(&qtWaitingWindow());
}

void WaitingWindowTest::cleanup()
{
    QVERIFY(!waitingLocally());
    QVERIFY(!qtWaitingWindow().window());
}

// Not before its moment; over the window that waits; its Cancel, by mouse, is what the work gave
// it; once the wait is over the window is gone.
void WaitingWindowTest::appearsOverTheWaitingWindowWithCancel()
{
    WaitingOwner owner;
    QVERIFY(owner.ready());
    WaitRequest request;
    request.text = QStringLiteral("Waiting for another station...");
    int cancels = 0;
    request.cancel = [&] { ++cancels; };
    bool seen = false;
    QString text1;
    bool cancelShown = false, modal = false;
    QPoint offset;
    QStringList overlaps;
    std::map<int, QString> names;
    runWait(request, [&] {
        ProgressWindow* w = shownWaitingWindow();
        if (!w)
            return false;
        if (!seen) {
            seen = true;
            text1 = w->text1();
            cancelShown = w->controlAs<QAbstractButton>(ProgressWindow::CancelButton)->isVisible();
            modal = w->isModal();
            offset = w->frameGeometry().center() - owner.window.frameGeometry().center();
            overlaps = qbtest::textOverlaps(w);
            names = qbtest::accessibleNames(w);
            QTest::mouseClick(w->control(ProgressWindow::CancelButton), Qt::LeftButton);
        }
        return cancels > 0;
    });
    QCOMPARE(cancels, 1);
    QCOMPARE(text1, request.text);
    QVERIFY(cancelShown);
    QVERIFY(modal);
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(u'\n')));
    QCOMPARE(names, (std::map<int, QString>{{ProgressWindow::CancelButton, QStringLiteral("Cancel")}}));
    QVERIFY(!shownWaitingWindow());
}

// Not before its moment; work that tells its progress shows it with the bar; work that cannot be
// cancelled offers no Cancel.
void WaitingWindowTest::longWorkShowsItsProgress()
{
    WaitingOwner owner;
    QVERIFY(owner.ready());
    WaitRequest request;
    request.text = QStringLiteral("Waiting for another station...");
    request.progressText = QStringLiteral("Upgrading the database to this version's layout...");
    int permille = -1;
    request.progress = [&] { return permille; };
    qint64 firstSeen = -1;
    QString before, during, lower;
    int bar = -1;
    bool cancelShown = true;
    QElapsedTimer clock;
    clock.start();
    runWait(request, [&] {
        ProgressWindow* w = shownWaitingWindow();
        if (!w)
            return false;
        if (firstSeen < 0) {
            firstSeen = clock.elapsed();
            before = w->text1();
            cancelShown = w->controlAs<QAbstractButton>(ProgressWindow::CancelButton)->isVisible();
            permille = 500;
            return false;
        }
        if (w->barPercent() != 50)
            return false;
        during = w->text1();
        lower = w->text3();
        bar = w->barPercent();
        return true;
    });
    QVERIFY2(firstSeen >= WaitingWindowDelayMs, qPrintable(QString::number(firstSeen)));
    QCOMPARE(before, request.text);
    QVERIFY(!cancelShown);
    QCOMPARE(during, request.progressText);
    QCOMPARE(bar, 50);
    QCOMPARE(lower, QStringLiteral(" 50.0% Completed"));
}

// Keys and clicks given to a window while it waits do nothing, then or afterwards;
// once the wait is over the window takes input again.
void WaitingWindowTest::inputMeanwhileIsDropped()
{
    WaitingOwner owner;
    QVERIFY(owner.ready());
    WaitRequest request;
    request.text = QStringLiteral("Waiting for the database server...");
    bool given = false;
    runWait(request, [&] {
        if (!given) {
            given = true;
            QTest::keyClicks(owner.entry, QStringLiteral("typed meanwhile"));
            QTest::keyClick(owner.entry, Qt::Key_Return);
            QTest::mouseClick(owner.button, Qt::LeftButton);
            QWindow* handle = owner.window.windowHandle();
            QTest::keyClick(handle, Qt::Key_X);
            QTest::mouseClick(handle, Qt::LeftButton, {}, owner.button->geometry().center());
        }
        return shownWaitingWindow() != nullptr;
    });
    QTest::qWait(50); // anything held back would arrive now
    QCOMPARE(owner.entry->text(), QString());
    QCOMPARE(owner.presses, 0);
    QVERIFY(owner.window.isVisible());

    QTest::keyClicks(owner.entry, QStringLiteral("afterwards"));
    QTest::mouseClick(owner.button, Qt::LeftButton);
    QCOMPARE(owner.entry->text(), QStringLiteral("afterwards"));
    QCOMPARE(owner.presses, 1);
}

QB_TEST(WaitingWindowTest)
#include "tst_waiting_window.moc"
