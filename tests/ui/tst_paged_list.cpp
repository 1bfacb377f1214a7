// The paged list control: its column format, whole-row page size, and the user's keys, mouse and
// scroll bar turned into signals while the rows stay exactly as given.
#include "support/test_registry.h"
#include "ui/paged_list.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

using namespace qb;

namespace {

// Feeds a PagedList with format strings, rows and synthetic input, then compares its signals,
// highlight and thumb with what is expected. Tests that need focus, geometry or event delivery
// build a Shown, which puts the list in an active window; the others use a bare PagedList. Cells
// from rowsOf carry their own row number, so a list that moved its rows by itself would show it in
// cell(1, 0). The list's own calls count rows from 1, while the Qt model behind view() counts from
// 0. A slot ending in _data fills the table that the slot of the same name reads with QFETCH, once
// per row.
const QString TwoColumns = QStringLiteral("80L(4)|~Help Ids~C(0)@s20@80L(4)~Procedure Name~C(0)@s20@");

// Builds n rows of two cells numbered from 1: rowsOf(2) gives R1, S1 and R2, S2. The two cells
// match the two columns of TwoColumns, and 0 gives no rows.
std::vector<QStringList> rowsOf(int n)
{
    std::vector<QStringList> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({QStringLiteral("R%1").arg(i), QStringLiteral("S%1").arg(i)});
    return out;
}

// A list in a window of its own, shown and active, so keys and shortcuts behave as for a person.
struct Shown {
    QWidget window;
    // Owned by window as its child, so it goes when the Shown goes out of scope and must not be
    // deleted separately.
    PagedList* list;
    explicit Shown(int height = 200)
    {
        list = new PagedList(TwoColumns, &window);
        list->setGeometry(0, 0, 300, height);
        // Leaves a strip of 20 pixels below the list. With the default height of 200, a second
        // control placed at y 210 is still inside the window.
        window.resize(320, height + 20);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        list->setFocus();
    }
    // Keys go to the inner view rather than to the PagedList around it, so tests send them here.
    QWidget* keys() const { return list->view(); }
};

} // namespace

class TestPagedList : public QObject {
    Q_OBJECT
private slots:
    void format_data();
    void format();
    void rowsAreShownAsGiven();
    void cutCellShowsItsWholeTextAsTip();
    void pageSizeCountsWholeRows();
    void keys_data();
    void keys();
    void arrowsInsideThePageMoveTheHighlight();
    void alertedKeysWinOverWindowKeys();
    void mouse();
    void wheel();
    void scrollBar_data();
    void scrollBar();
    void thumbRelease_data();
    void thumbRelease();
    void highlightKeepsItsNumber();
    void postedSelectionArrivesLater();
};

void TestPagedList::format_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("width");
    // Two letters in one cell of the table: "LC" is a left-aligned column under a centred header.
    QTest::addColumn<QString>("align"); // column, then header
    QTest::addColumn<int>("indent");
    QTest::addColumn<bool>("border");
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("chars");
    QTest::addColumn<int>("columns");

    // Read from left to right: 80 wide, L for left, indent 4, the header between the tildes, C for
    // a centred header, and s20 for 20 characters.
    QTest::newRow("one column") << "80L(4)~Project Name~C(0)@s20@" << 0 << 80 << "LC" << 4 << false << "Project Name"
                                << 20 << 1;
    // The bar after the first column's indent is what gives it a right border; the second column
    // of the same string has none.
    QTest::newRow("first of two, with border") << TwoColumns << 0 << 80 << "LC" << 4 << true << "Help Ids" << 20 << 2;
    QTest::newRow("second of two") << TwoColumns << 1 << 80 << "LC" << 4 << false << "Procedure Name" << 20 << 2;
    QTest::newRow("wide picture") << "192L(4)~Icon Files~C(0)@s48@" << 0 << 192 << "LC" << 4 << false << "Icon Files"
                                  << 48 << 1;
    // Without a header part the header text is empty and its alignment is the column's own, hence
    // "RR".
    QTest::newRow("right aligned, no header") << "40R(2)@s5@" << 0 << 40 << "RR" << 2 << false << "" << 5 << 1;
}

void TestPagedList::format()
{
    QFETCH(QString, format);
    QFETCH(int, column);
    QFETCH(int, width);
    QFETCH(QString, align);
    QFETCH(int, indent);
    QFETCH(bool, border);
    QFETCH(QString, header);
    QFETCH(int, chars);
    QFETCH(int, columns);

    // The parser is checked on its own first. The same string then goes to a list, so a header
    // that was parsed but never reached the model fails as well.
    const auto cols = parseListFormat(format);
    QCOMPARE(int(cols.size()), columns);
    const ListFormatColumn& c = cols.at(static_cast<size_t>(column));
    QCOMPARE(c.width, width);
    // The two alignments are single characters, joined here to match the table: L and C become
    // "LC".
    QCOMPARE(QString(QChar(c.align)) + QChar(c.headerAlign), align);
    QCOMPARE(c.indent, indent);
    QCOMPARE(c.rightBorder, border);
    QCOMPARE(c.header, header);
    QCOMPARE(c.chars, chars);

    PagedList list(format);
    QCOMPARE(list.view()->model()->headerData(column, Qt::Horizontal).toString(), header);
}

void TestPagedList::rowsAreShownAsGiven()
{
    PagedList list(QStringLiteral("80L(4)~A~C(0)@s3@80L(4)~B~C(0)@s20@"));
    // The second row has one cell for two columns: the missing cell must read as empty text, not
    // fail.
    list.setRows({{QStringLiteral("abcdef"), QStringLiteral("x")}, {QStringLiteral("gh")}});
    QCOMPARE(list.rowCount(), 2);
    QCOMPARE(list.cell(1, 0), QStringLiteral("abc")); // cut to the picture
    QCOMPARE(list.cell(1, 1), QStringLiteral("x"));
    QCOMPARE(list.cell(2, 0), QStringLiteral("gh"));
    QCOMPARE(list.cell(2, 1), QString());
    // An empty list has no highlighted row, which is reported as 0 because rows count from 1.
    list.setRows({});
    QCOMPARE(list.rowCount(), 0);
    QCOMPARE(list.highlighted(), 0);
}

// A cell whose text is cut at its column's edge shows the whole text as its tool tip.
void TestPagedList::cutCellShowsItsWholeTextAsTip()
{
    Shown s;
    // Twenty of the widest letter cannot fit the twenty average characters of the column, in any face.
    const QString wide = QString(20, u'W');
    // The long cell is 23 characters: twenty W and "cut". The picture keeps the first 20, so the
    // expected tip is the W part alone.
    s.list->setRows(
        {{QStringLiteral("Short"), QStringLiteral("x")}, {wide + QStringLiteral("cut"), QStringLiteral("y")}});
    // An empty tip means the cell shows all its text. Of the four cells, the long one is alone in
    // having a tip.
    QCOMPARE(s.list->cellToolTip(1, 0), QString());
    QCOMPARE(s.list->cellToolTip(2, 0), wide); // the picture shows 20 characters
    QCOMPARE(s.list->cellToolTip(2, 1), QString());
    QAbstractItemView* v = s.list->view();
    // Model row 1 is the list's row 2, the one with the long cell.
    const QRect cell = v->visualRect(v->model()->index(1, 0));
    // The event is sent directly, so the test does not depend on the pointer resting over the
    // cell. It needs the same point twice: within the viewport to find the cell, and on the screen
    // to place the tip.
    QHelpEvent help(QEvent::ToolTip, cell.center(), v->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(v->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), wide);
    // Taken down first, so that the tip of the long cell is not mistaken for one of the short
    // cell.
    QToolTip::hideText();
    // Over a cell that shows all its text, none.
    const QRect shortCell = v->visualRect(v->model()->index(0, 0));
    QHelpEvent none(QEvent::ToolTip, shortCell.center(), v->viewport()->mapToGlobal(shortCell.center()));
    QApplication::sendEvent(v->viewport(), &none);
    // Retried because Qt may hide a tip a moment after it is asked to.
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestPagedList::pageSizeCountsWholeRows()
{
    Shown s(200);
    s.list->setRows(rowsOf(1));
    // The height is measured from a real row, since it depends on the font and style in use.
    const int row = s.list->view()->visualRect(s.list->view()->model()->index(0, 0)).height();
    QVERIFY(row > 0);
    const int viewport = s.list->view()->viewport()->height();
    // Integer division drops a row that is partly visible: a viewport of 175 with rows of 20 gives
    // 8.
    QCOMPARE(s.list->pageSize(), viewport / row);

    // Resized: still only whole rows, and a page of that many fits without scrolling.
    s.list->resize(300, 200 + row / 2);
    // Wait for the viewport to take its new size before the page size is read from it.
    QTRY_COMPARE(s.list->view()->viewport()->height(), viewport + row / 2);
    QCOMPARE(s.list->pageSize(), (viewport + row / 2) / row);
    s.list->setRows(rowsOf(s.list->pageSize()));
    // The last row of a full page has model index pageSize - 1. Its whole rectangle must lie
    // inside the viewport.
    const QRect last = s.list->view()->visualRect(s.list->view()->model()->index(s.list->pageSize() - 1, 0));
    QVERIFY(s.list->view()->viewport()->rect().contains(last));

    // Tiny: never less than one row.
    s.list->resize(300, 10);
    // Makes sure the case is the intended one: with less than a row of height the division would
    // give 0, yet the page size must be 1.
    QTRY_VERIFY(s.list->view()->viewport()->height() < row);
    QCOMPARE(s.list->pageSize(), 1);
}

void TestPagedList::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Key and modifiers are kept as plain ints and turned back into Qt's types when the event is
    // built.
    QTest::addColumn<QString>("signal");
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0 << "pageDown";
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0 << "pageUp";
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << "toTop";
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << int(Qt::ControlModifier) << "toTop";
    QTest::newRow("End") << int(Qt::Key_End) << 0 << "toBottom";
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << int(Qt::ControlModifier) << "toBottom";
    QTest::newRow("Up on the top row") << int(Qt::Key_Up) << 0 << "lineUp";
    QTest::newRow("Down on the last row") << int(Qt::Key_Down) << 0 << "lineDown";
    QTest::newRow("Insert") << int(Qt::Key_Insert) << 0 << "alert:Insert";
    QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << "alert:Delete";
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << "alert:CtrlEnter";
    QTest::newRow("Ctrl+keypad Enter") << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier)
                                       << "alert:CtrlEnter";
    QTest::newRow("letter") << int(Qt::Key_M) << 0 << "typed:m";
    QTest::newRow("capital") << int(Qt::Key_M) << int(Qt::ShiftModifier) << "typed:M";
    QTest::newRow("space") << int(Qt::Key_Space) << 0 << "typed: ";
    // An empty signal name means that the key must produce no signal at all.
    QTest::newRow("Enter alone") << int(Qt::Key_Return) << 0 << "";
    QTest::newRow("Ctrl+letter") << int(Qt::Key_M) << int(Qt::ControlModifier) << "";
}

void TestPagedList::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, signal);

    Shown s;
    // One row on the page, so Up and Down are both at an edge.
    s.list->setRows(rowsOf(1));
    QStringList got;
    PagedList* l = s.list;
    connect(l, &PagedList::lineUp, this, [&] { got << "lineUp"; });
    connect(l, &PagedList::lineDown, this, [&] { got << "lineDown"; });
    connect(l, &PagedList::pageUp, this, [&] { got << "pageUp"; });
    connect(l, &PagedList::pageDown, this, [&] { got << "pageDown"; });
    connect(l, &PagedList::toTop, this, [&] { got << "toTop"; });
    connect(l, &PagedList::toBottom, this, [&] { got << "toBottom"; });
    // No row of the table expects this one. It is connected so that an unwanted selection shows up
    // in the result.
    connect(l, &PagedList::newSelection, this, [&] { got << "newSelection"; });
    connect(l, &PagedList::alertedKey, this, [&](AlertedKey k) {
        // Indexed by the value of AlertedKey, so the order here must follow the enum; a new value
        // needs its name at the same place.
        static const char* names[] = {"DoubleClick", "Insert", "Delete", "CtrlEnter"};
        got << QStringLiteral("alert:") + names[int(k)];
    });
    connect(l, &PagedList::typed, this, [&](const QString& c) { got << QStringLiteral("typed:") + c; });

    // An event built by hand carries just the text it is given. M with Shift gets "M" and
    // otherwise "m", so Ctrl+M arrives with the text "m" and must still not be reported as typed.
    const QString text = key == Qt::Key_M ? (modifiers & Qt::ShiftModifier ? QStringLiteral("M") : QStringLiteral("m"))
                         : key == Qt::Key_Space ? QStringLiteral(" ")
                                                : QString();
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(s.keys(), &press);
    // The whole list is compared, so an extra signal or a repeated one fails just like a missing
    // one.
    QCOMPARE(got, signal.isEmpty() ? QStringList() : QStringList{signal});
    // The rows never move by themselves.
    QCOMPARE(l->cell(1, 0), QStringLiteral("R1"));
    QCOMPARE(l->highlighted(), 1);
}

void TestPagedList::arrowsInsideThePageMoveTheHighlight()
{
    Shown s;
    s.list->setRows(rowsOf(3));
    // The highlight starts on row 1. Two Downs take it to 2 and 3 with a selection each; the third
    // meets the edge and becomes lineDown, with no selection. Up then goes to 2, the third
    // selection.
    QSignalSpy sel(s.list, &PagedList::newSelection);
    QSignalSpy down(s.list, &PagedList::lineDown);
    QTest::keyClick(s.keys(), Qt::Key_Down);
    QTest::keyClick(s.keys(), Qt::Key_Down);
    QCOMPARE(s.list->highlighted(), 3);
    QCOMPARE(sel.count(), 2);
    QCOMPARE(down.count(), 0);
    QTest::keyClick(s.keys(), Qt::Key_Down);
    QCOMPARE(down.count(), 1);
    QCOMPARE(s.list->highlighted(), 3);
    QTest::keyClick(s.keys(), Qt::Key_Up);
    QCOMPARE(s.list->highlighted(), 2);
    QCOMPARE(sel.count(), 3);
}

void TestPagedList::alertedKeysWinOverWindowKeys()
{
    Shown s;
    s.list->setRows(rowsOf(2));
    auto* b = new QPushButton(QStringLiteral("Insert"), &s.window);
    // The button claims the same key for the whole window, so the list has to take it before Qt's
    // shortcut handling does.
    b->setShortcut(QKeySequence(Qt::Key_Insert));
    b->move(0, 210);
    b->show();
    QSignalSpy clicked(b, &QPushButton::clicked);
    QSignalSpy alerted(s.list, &PagedList::alertedKey);
    QTest::keyClick(s.keys(), Qt::Key_Insert);
    QCOMPARE(alerted.count(), 1);
    QTest::qWait(250); // a shortcut's click is animated: give it the time it takes
    QCOMPARE(clicked.count(), 0);
    // Elsewhere in the window the key is the button's.
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Insert);
    QTRY_COMPARE(clicked.count(), 1);
    QCOMPARE(alerted.count(), 1);
}

void TestPagedList::mouse()
{
    Shown s;
    s.list->setRows(rowsOf(3));
    QSignalSpy sel(s.list, &PagedList::newSelection);
    QSignalSpy alerted(s.list, &PagedList::alertedKey);
    QAbstractItemView* v = s.list->view();
    const QPoint row3 = v->visualRect(v->model()->index(2, 0)).center();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, row3);
    QCOMPARE(s.list->highlighted(), 3);
    QCOMPARE(sel.count(), 1);
    // The signal's first argument tells which input raised it, so the double click is told apart
    // from the alerted keys.
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, row3);
    QCOMPARE(alerted.count(), 1);
    QCOMPARE(alerted.at(0).at(0).value<AlertedKey>(), AlertedKey::DoubleClick);
    // Below the last row: nothing.
    const int before = sel.count();
    // Three rows do not fill the list, so a point 2 pixels above the viewport's bottom edge lies
    // on no row.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(10, v->viewport()->height() - 2));
    QCOMPARE(sel.count(), before);
    QCOMPARE(s.list->highlighted(), 3);
}

void TestPagedList::wheel()
{
    Shown s;
    s.list->setRows(rowsOf(3));
    QSignalSpy up(s.list, &PagedList::lineUp);
    QSignalSpy down(s.list, &PagedList::lineDown);
    const QPoint at = s.list->view()->viewport()->rect().center();
    // An angle of 120 is one notch of the wheel in Qt's units, and negative is towards the user,
    // which scrolls down.
    QWheelEvent notchDown(at, s.list->view()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s.list->view()->viewport(), &notchDown);
    // Lines per notch is a setting of the desktop, so the expected count is read, not fixed.
    const int lines = QApplication::wheelScrollLines();
    QCOMPARE(down.count(), lines);
    // Half a notch. The first one must give no signal but be remembered: 60 and 60 make 120, and
    // only then do the lines arrive.
    QWheelEvent halfUp(at, s.list->view()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 60), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s.list->view()->viewport(), &halfUp);
    QCOMPARE(up.count(), 0);
    QApplication::sendEvent(s.list->view()->viewport(), &halfUp);
    QCOMPARE(up.count(), lines);
    QCOMPARE(s.list->cell(1, 0), QStringLiteral("R1"));

    // Over the thumb's bar the wheel scrolls lines too, and the thumb stays put.
    s.list->setThumb(30);
    QScrollBar* bar = s.list->thumbBar();
    const QPoint onBar = bar->rect().center();
    QWheelEvent barNotch(onBar, bar->mapToGlobal(onBar), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar, &barNotch);
    // The total covers both notches down, the one over the rows and this one: with 3 lines a
    // notch, 6.
    QCOMPARE(down.count(), 2 * lines);
    QCOMPARE(bar->value(), 30);
}

void TestPagedList::scrollBar_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("signal");
    QTest::newRow("arrow down") << int(QAbstractSlider::SliderSingleStepAdd) << "lineDown";
    QTest::newRow("arrow up") << int(QAbstractSlider::SliderSingleStepSub) << "lineUp";
    QTest::newRow("track below") << int(QAbstractSlider::SliderPageStepAdd) << "pageDown";
    QTest::newRow("track above") << int(QAbstractSlider::SliderPageStepSub) << "pageUp";
    QTest::newRow("to the end") << int(QAbstractSlider::SliderToMaximum) << "toBottom";
    QTest::newRow("to the start") << int(QAbstractSlider::SliderToMinimum) << "toTop";
}

void TestPagedList::scrollBar()
{
    QFETCH(int, action);
    QFETCH(QString, signal);
    Shown s;
    s.list->setRows(rowsOf(3));
    // Away from both ends, so a bar that moved by itself in either direction would no longer read
    // 40.
    s.list->setThumb(40);
    QStringList got;
    PagedList* l = s.list;
    connect(l, &PagedList::lineUp, this, [&] { got << "lineUp"; });
    connect(l, &PagedList::lineDown, this, [&] { got << "lineDown"; });
    connect(l, &PagedList::pageUp, this, [&] { got << "pageUp"; });
    connect(l, &PagedList::pageDown, this, [&] { got << "pageDown"; });
    connect(l, &PagedList::toTop, this, [&] { got << "toTop"; });
    connect(l, &PagedList::toBottom, this, [&] { got << "toBottom"; });
    // Performs the action on the bar as Qt does for a click on its arrows or track, without having
    // to find those parts on the screen.
    l->thumbBar()->triggerAction(QAbstractSlider::SliderAction(action));
    QCOMPARE(got, QStringList{signal});
    // The thumb stays where the engine put it.
    QCOMPARE(l->thumbBar()->value(), 40);
    QCOMPARE(l->thumb(), 40);
}

void TestPagedList::thumbRelease_data()
{
    QTest::addColumn<int>("dragTo");
    QTest::addColumn<int>("reported");
    QTest::newRow("middle") << 50 << 50;
    // The lowest position ever reported is 1, even when the thumb is dragged to 0.
    QTest::newRow("top reports 1") << 0 << 1;
    QTest::newRow("bottom") << 100 << 100;
}

void TestPagedList::thumbRelease()
{
    QFETCH(int, dragTo);
    QFETCH(int, reported);
    Shown s;
    s.list->setRows(rowsOf(3));
    s.list->setThumb(20);
    QScrollBar* bar = s.list->thumbBar();
    QSignalSpy released(s.list, &PagedList::thumbReleased);
    // Holding the slider down, moving it and letting it go stands for a drag. Nothing may be
    // reported until the release, and then exactly once.
    bar->setSliderDown(true);
    bar->setSliderPosition(dragTo);
    QCOMPARE(released.count(), 0);
    bar->setSliderDown(false);
    QCOMPARE(released.count(), 1);
    QCOMPARE(released.at(0).at(0).toInt(), reported);
    // Back to the engine's position until the engine says otherwise.
    QCOMPARE(bar->value(), 20);
}

void TestPagedList::highlightKeepsItsNumber()
{
    PagedList list(TwoColumns);
    list.setRows(rowsOf(5));
    list.highlight(4);
    QCOMPARE(list.highlighted(), 4);
    // Only two rows are left, so number 4 cannot be shown. The list reports 2 meanwhile but keeps
    // 4, which returns once six rows are there.
    list.setRows(rowsOf(2));
    QCOMPARE(list.highlighted(), 2); // shown on the last row
    QCOMPARE(list.view()->currentIndex().row(), 1);
    list.setRows(rowsOf(6));
    QCOMPARE(list.highlighted(), 4); // its own number again
}

void TestPagedList::postedSelectionArrivesLater()
{
    PagedList list(TwoColumns);
    QSignalSpy sel(&list, &PagedList::newSelection);
    // The signal must come from the event loop, not from inside the call: the count is still 0
    // right after it and becomes 1 while QTRY_COMPARE lets events run.
    list.postNewSelection();
    QCOMPARE(sel.count(), 0);
    QTRY_COMPARE(sel.count(), 1);
}

QB_TEST(TestPagedList)
#include "tst_paged_list.moc"
