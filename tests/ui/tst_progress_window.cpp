// The progress window the reports (and the viewer) drive.
#include "support/test_registry.h"
#include "support/window_checks.h"
#include "ui/progress_window.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace qb;

// Checks a ProgressWindow's layout, texts, bar colours and life from opening to closing. Expected
// places are given in dialog units and turned into pixels with the window's own font, so they hold
// for whatever font is in use. open() shows the window at once and leaves the opened signal to the
// event loop. A cancel by button, Esc or close box only emits cancelRequested; the window stays
// until closeWindow() hides it, emits closed and ends its use for good.
class ProgressWindowTest : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void startsEmpty();
    void textsKeepClearAndCancelHasAName();
    void barWidthFollowsPercent_data();
    void barWidthFollowsPercent();
    void barIsDrawnRedOnSilver();
    void cancelIsLeftToTheJob_data();
    void cancelIsLeftToTheJob();
    void opensAndClosesOnce();
    void ownedWindowIsModalToItsOwner();
};

void ProgressWindowTest::layout_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<QRect>("dlu");
    QTest::newRow("upper text") << int(ProgressWindow::UpperText) << QRect(0, 3, 141, 10);
    QTest::newRow("full bar") << int(ProgressWindow::Bar) << QRect(21, 18, 100, 6);
    QTest::newRow("lower text") << int(ProgressWindow::LowerText) << QRect(0, 30, 141, 10);
    QTest::newRow("Cancel") << int(ProgressWindow::CancelButton) << QRect(45, 42, 50, 15);
}

void ProgressWindowTest::layout()
{
    QFETCH(int, control);
    QFETCH(QRect, dlu);
    ProgressWindow w;
    // The bar is as wide as its percentage, so it has the full 100 units of the table only at 100.
    w.setBarPercent(100);
    QWidget* c = w.control(control);
    QVERIFY(c);
    QCOMPARE(c->geometry(), dluToPixels(w.font(), dlu));
    QCOMPARE(w.size(), dluToPixels(w.font(), QSize(142, 59)));
}

void ProgressWindowTest::textsKeepClearAndCancelHasAName()
{
    ProgressWindow w;
    w.setTitle(QStringLiteral("Reading File"));
    w.setText3(QStringLiteral("100% Completed (2147487744) bytes")); // the longest it says
    w.setBarPercent(100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QStringList overlaps = qbtest::textOverlaps(&w);
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(u'\n')));
    // The whole map is compared, so Cancel must be the only entry.
    QCOMPARE(qbtest::accessibleNames(&w),
             (std::map<int, QString>{{ProgressWindow::CancelButton, QStringLiteral("Cancel")}}));
}

void ProgressWindowTest::startsEmpty()
{
    ProgressWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Progress..."));
    QCOMPARE(w.text1(), QString());
    QCOMPARE(w.text3(), QStringLiteral("0% Completed"));
    QCOMPARE(w.barPercent(), 0);
    QCOMPARE(w.controlAs<QAbstractButton>(ProgressWindow::CancelButton)->text(), QStringLiteral("Cancel"));
    // The timer comes with its interval set but not running; starting it is left to the user of
    // the window.
    QCOMPARE(w.timer().interval(), 10);
    QVERIFY(!w.timer().isActive());

    w.setTitle(QStringLiteral("Printing Report"));
    w.setText1(QStringLiteral("upper"));
    // The leading space must survive, in the getter and in the label alike.
    w.setText3(QStringLiteral(" 55.0% Completed"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Printing Report"));
    QCOMPARE(w.text1(), QStringLiteral("upper"));
    QCOMPARE(w.text3(), QStringLiteral(" 55.0% Completed"));
    QCOMPARE(w.controlAs<QLabel>(ProgressWindow::LowerText)->text(), QStringLiteral(" 55.0% Completed"));
}

void ProgressWindowTest::barWidthFollowsPercent_data()
{
    QTest::addColumn<int>("percent");
    // One unit for each percent, kept within 0 and 100: 55 gives 55, -5 gives 0 and 130 gives 100.
    QTest::addColumn<int>("shown"); // dialog units
    QTest::newRow("below range") << -5 << 0;
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("half") << 55 << 55;
    QTest::newRow("full") << 100 << 100;
    QTest::newRow("above range") << 130 << 100;
}

void ProgressWindowTest::barWidthFollowsPercent()
{
    QFETCH(int, percent);
    QFETCH(int, shown);
    ProgressWindow w;
    // A child counts as visible only while its window is shown, so the check on the bar needs the
    // window open.
    w.open();
    w.setBarPercent(percent);
    QCOMPARE(w.barPercent(), shown);
    QWidget* bar = w.control(ProgressWindow::Bar);
    // At 0 the bar is hidden rather than given no width, so its geometry is compared only above 0.
    QCOMPARE(bar->isVisible(), shown > 0);
    if (shown > 0)
        QCOMPARE(bar->geometry(), dluToPixels(w.font(), QRect(21, 18, shown, 6)));
    w.closeWindow();
}

void ProgressWindowTest::barIsDrawnRedOnSilver()
{
    ProgressWindow w;
    w.open();
    w.setBarPercent(50);
    const QImage img = w.grab().toImage();
    const QRect track = dluToPixels(w.font(), QRect(21, 18, 100, 6));
    // The frame begins 6 units left of the track and 3 above it, which leaves a white gap between
    // its black outline and the bar.
    const QRect frame = dluToPixels(w.font(), QRect(15, 15, 111, 12));
    const int midY = track.center().y();
    // At 50 percent a point a quarter along the track lies in the filled half, and one at three
    // quarters in the empty half.
    QCOMPARE(QColor(img.pixel(track.left() + track.width() / 4, midY)), QColor(Qt::red));
    QCOMPARE(QColor(img.pixel(track.left() + track.width() * 3 / 4, midY)), QColor(0xC0, 0xC0, 0xC0));
    QCOMPARE(QColor(img.pixel(frame.left() + 2, midY)), QColor(Qt::white));
    QCOMPARE(QColor(img.pixel(frame.left(), midY)), QColor(Qt::black));
    w.closeWindow();
}

void ProgressWindowTest::cancelIsLeftToTheJob_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close box") << 2;
}

void ProgressWindowTest::cancelIsLeftToTheJob()
{
    QFETCH(int, how);
    ProgressWindow w;
    QSignalSpy cancel(&w, &ProgressWindow::cancelRequested);
    QSignalSpy closed(&w, &ProgressWindow::closed);
    w.open();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    switch (how) {
    case 0: QTest::mouseClick(w.control(ProgressWindow::CancelButton), Qt::LeftButton); break;
    case 1: QTest::keyClick(&w, Qt::Key_Escape); break;
    // The close box is stood in for by close(), which sends the window a close event that it has
    // to turn down.
    default: w.close(); break;
    }
    QCOMPARE(cancel.count(), 1);
    // The job decides (the viewer asks first): the window is still there.
    QVERIFY(w.isVisible());
    QVERIFY(w.isOpen());
    QCOMPARE(closed.count(), 0);
    w.closeWindow();
    QVERIFY(!w.isVisible());
    QCOMPARE(closed.count(), 1);
}

void ProgressWindowTest::opensAndClosesOnce()
{
    ProgressWindow w;
    QSignalSpy opened(&w, &ProgressWindow::opened);
    QSignalSpy closed(&w, &ProgressWindow::closed);
    w.open();
    w.open();
    QVERIFY(w.isVisible());
    QCOMPARE(opened.count(), 0); // from the event loop, after the window is up
    QTRY_COMPARE(opened.count(), 1);
    // Started here so that closeWindow() has a running timer to stop.
    w.timer().start();
    w.closeWindow();
    // The second call must do nothing, so closed is still counted once.
    w.closeWindow();
    QVERIFY(!w.timer().isActive());
    QVERIFY(!w.isOpen());
    QCOMPARE(closed.count(), 1);
    w.open(); // a closed window stays closed
    QVERIFY(!w.isVisible());

    // Closed before the event loop ran: the job never hears of the opening.
    ProgressWindow quick;
    QSignalSpy quickOpened(&quick, &ProgressWindow::opened);
    quick.open();
    quick.closeWindow();
    // Runs the event loop long enough for an opening that was still waiting to be delivered.
    QTest::qWait(20);
    QCOMPARE(quickOpened.count(), 0);
}

void ProgressWindowTest::ownedWindowIsModalToItsOwner()
{
    QWidget owner;
    owner.show();
    // Owned by the owner as its child, so it is not deleted here. It must still be a window of its
    // own and not be drawn inside the owner.
    auto* w = new ProgressWindow(&owner);
    QVERIFY(w->isWindow());
    QCOMPARE(w->parentWidget(), &owner);
    QCOMPARE(w->windowModality(), Qt::WindowModal);
    ProgressWindow alone;
    // Without an owner there is no window to block, so this one is not modal.
    QCOMPARE(alone.windowModality(), Qt::NonModal);
    QVERIFY(alone.parentWidget() == nullptr);
}

QB_TEST(ProgressWindowTest)
#include "tst_progress_window.moc"
