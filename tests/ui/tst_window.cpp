/*
 * Builds small windows from tables of control specs and checks what comes out: place and size,
 * labels, keys, tab order, colours, input limits, help, fonts and icons. Most tests fill a
 * WindowSpec with the helpers below, construct a Window from it, fetch widgets by control number
 * and compare them with values worked out from the window's own font. Tests that type or move the
 * focus first make the window active, because keys, mnemonics and focus depend on it. The
 * application palette, the clipboard, the tool tip and the help window are shared by the whole
 * process, so a test that changes the palette, or opens a tip or the help window, puts things back
 * before it ends.
 */
#include "support/test_registry.h"
#include "ui/help.h"
#include "ui/window_layout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>

#include <stdexcept>

using namespace qb;

namespace {

// Horizontal and vertical dialog units of the default window font, in pixels.
struct Units {
    // Kept as fractions, because one unit is seldom a whole number of pixels; rounding waits until
    // a unit has been multiplied by a coordinate.
    double h, v;
};
Units unitsOf(const QFont& f)
{
    const QFontMetrics m(f);
    // The divisors must stay floating point: a 7 pixel average character is 1.75 pixels a unit,
    // and integer division would make it 1.
    return {m.averageCharWidth() / 4.0, m.height() / 8.0};
}

// Makes a toolbar button on the top row; y is not set and keeps the default of ControlSpec. Key
// and tip may be left out, which gives a button with no shortcut and, as its tip, its own text.
ControlSpec button(int number, int x, const QString& text, const QString& icon, QKeySequence key = {}, QString tip = {})
{
    ControlSpec c;
    c.number = number;
    c.kind = ControlKind::Button;
    c.x = x;
    // Sizes are in dialog units, so a second button given x 18 stands flush against a first one at
    // 0.
    c.w = 18;
    c.h = 18;
    c.text = text;
    c.icon = icon;
    c.key = key;
    c.tip = tip;
    return c;
}

// Makes a control of a given kind. The rectangle holds x, y, width and height in dialog units, not
// pixels; a width or height of 0 asks for the control's natural size. Kind-specific fields such as
// icon, maxChars or make are filled in by the caller afterwards.
ControlSpec ofKind(int number, ControlKind kind, QRect dlu, const QString& text = {})
{
    ControlSpec c;
    c.number = number;
    c.kind = kind;
    c.x = dlu.x();
    c.y = dlu.y();
    c.w = dlu.width();
    c.h = dlu.height();
    c.text = text;
    return c;
}

// Shows a window and waits until it is the active one. It has to return void, because a failing
// QVERIFY leaves the function with a bare return.
void showActive(QWidget& w)
{
    w.show();
    w.activateWindow();
    // The window system grants activation some time after it is asked for. Keys sent earlier could
    // miss the shortcuts and the focus widget.
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Counts the pixels that are at least partly opaque, whatever their colour. A fully transparent 32
// x 32 image gives 0, a fully opaque one 1024.
int nonBackgroundPixels(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qAlpha(img.pixel(x, y)) > 0 ? 1 : 0;
    return n;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data runs
// before the slot of the same name and supplies its rows; the test then runs once per row, so the
// two names must stay in step.
class WindowBuilderTest : public QObject {
    Q_OBJECT
private slots:
    void dialogUnitsFollowTheFont_data();
    void dialogUnitsFollowTheFont();
    void buildsEveryKindAtItsPlace();
    void naturalSizeFollowsContent();
    void entryNaturalWidthIsItsPicture();
    void buttonTextTipAndAccessibleName_data();
    void buttonTextTipAndAccessibleName();
    void buttonKeyPressesFromAnywhere();
    void hiddenOrDisabledButtonIgnoresItsKey();
    void promptMnemonicMovesToNextControl();
    void promptLabelsTheControlItStandsBeforeOrAbove();
    void textsFitBeforeTheNextControl();
    void tabFollowsReadingOrderOrTheTable_data();
    void tabFollowsReadingOrderOrTheTable();
    void fixedColourKeepsItsContrast_data();
    void fixedColourKeepsItsContrast();
    void fixedColourFollowsAPaletteSwitch();
    void fixedColourReadableOnEveryShade();
    void entryCutsTypedInput();
    void cutTextShowsItsWholeTextAsTip_data();
    void cutTextShowsItsWholeTextAsTip();
    void memoCutsTypedAndPastedInput();
    void colourAndFontApplyToTheControl();
    void customControlIsPlaced();
    void tipAndStatusTextReachEveryKind_data();
    void tipAndStatusTextReachEveryKind();
    void refusesTwoControlsOfOneNumber();
    void windowSizeTitleAndStatusLine();
    void closeRequestIsTheWindowsToDecide();
    void activationIsReported();
    void f1OpensHelpAtTheKeyword();
    void helpHasASectionPerWindow_data();
    void helpHasASectionPerWindow();
    void fontsResolve_data();
    void fontsResolve();
    void everyNamedIconDraws();
    void unknownIconIsNullAndPictureFilesLoad();
};

// Supplies faces and sizes whose character widths differ, so that the conversion cannot pass by
// using one fixed factor.
void WindowBuilderTest::dialogUnitsFollowTheFont_data()
{
    // Column names and types must match the QFETCH calls of the test; a mismatch stops the run
    // when the value is fetched.
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("points");
    QTest::newRow("sans 8") << "MS Sans Serif" << 8;
    QTest::newRow("sans 14") << "MS Sans Serif" << 14;
    QTest::newRow("fixed 10") << "Fixedsys" << 10;
    QTest::newRow("times 9") << "Times New Roman" << 9;
}

// Checks dluToPixels against the font's metrics. With an average character of 7 pixels and a line
// of 16, the rectangle 4, 8, 8, 16 becomes 7, 16, 14, 32.
void WindowBuilderTest::dialogUnitsFollowTheFont()
{
    QFETCH(QString, face);
    QFETCH(int, points);
    const QFont f = makeFont({face, points});
    const QFontMetrics m(f);
    // Four horizontal units are one average character, eight vertical units one line.
    QCOMPARE(dluToPixels(f, QRect(4, 8, 8, 16)),
             QRect(m.averageCharWidth(), m.height(), 2 * m.averageCharWidth(), 2 * m.height()));
    // 40 / 4 is ten characters and 80 / 8 is ten lines, so the result is exact and rounding plays
    // no part.
    QCOMPARE(dluToPixels(f, QSize(40, 80)), QSize(10 * m.averageCharWidth(), 10 * m.height()));
    QCOMPARE(dluToPixels(f, QSize(0, 0)), QSize(0, 0));
    // A bigger font gives a bigger unit.
    const QFont big = makeFont({face, points * 2});
    // Measured over 100 units so that a small difference survives rounding: average widths of 6
    // and 7 pixels give 150 and 175.
    QVERIFY(dluToPixels(big, QSize(100, 100)).width() > dluToPixels(f, QSize(100, 100)).width());
}

// Builds one control of each kind except Custom and checks its widget class, parent, spec and
// geometry. The expected rectangles come from unitsOf, not from the conversion that the window
// itself uses.
void WindowBuilderTest::buildsEveryKindAtItsPlace()
{
    WindowSpec spec;
    spec.title = QStringLiteral("Kinds");
    spec.w = 200;
    spec.h = 120;
    spec.controls = {
        button(1, 0, QStringLiteral("&Insert"), QStringLiteral("ADD.ICO")),
        ofKind(2, ControlKind::Prompt, {2, 24, 40, 10}, QStringLiteral("&Name:")),
        ofKind(3, ControlKind::Entry, {44, 24, 80, 10}),
        ofKind(4, ControlKind::Display, {2, 36, 80, 10}, QStringLiteral("shown")),
        ofKind(5, ControlKind::Image, {90, 36, 13, 14}),
        ofKind(6, ControlKind::Memo, {2, 52, 120, 40}),
        ofKind(7, ControlKind::Box, {2, 100, 60, 8}),
    };
    // The indexes count from 0 while the numbers count from 1: index 4 is the image numbered 5 and
    // index 6 the box numbered 7. Inserting a control earlier in the table shifts both.
    spec.controls[4].icon = QStringLiteral("COPYRGT.ICO");
    spec.controls[6].fill = Qt::blue;
    Window w(spec);
    const Units u = unitsOf(w.font());

    // Pairs a control number with the Qt class its widget must be or derive from.
    struct Expect {
        int number;
        const char* className;
    };
    const Expect kinds[] = {{1, "QToolButton"}, {2, "QLabel"},         {3, "QLineEdit"}, {4, "QLabel"},
                            {5, "QLabel"},      {6, "QPlainTextEdit"}, {7, "QWidget"}};
    for (const auto& k : kinds) {
        QWidget* c = w.control(k.number);
        QVERIFY2(c, qPrintable(QString::number(k.number)));
        // inherits() accepts subclasses, so a kind may be built from a class derived from the one
        // listed.
        QVERIFY2(c->inherits(k.className), qPrintable(QString::number(k.number)));
        // The widget must be a direct child of the window, since geometry() is relative to the
        // parent and is compared with window coordinates below.
        QCOMPARE(c->parentWidget(), &w);
        const ControlSpec* s = w.controlSpec(k.number);
        QVERIFY(s);
        QCOMPARE(s->number, k.number);
        // Position and size are rounded separately. At 1.75 pixels a unit, control 5 starts at
        // 157.5, rounded to 158, and is 22.75 wide, rounded to 23, so it ends at 181; rounding its
        // end of 103 units in one step would give 180.
        const QRect want(qRound(s->x * u.h), qRound(s->y * u.v), qRound(s->w * u.h), qRound(s->h * u.v));
        QCOMPARE(c->geometry(), want);
    }
    // Asking for a number the table does not hold gives null from both lookups, so callers can
    // test for a control's presence.
    QCOMPARE(w.control(99), nullptr);
    QCOMPARE(w.controlSpec(99), nullptr);
    QCOMPARE(w.controlAs<QLabel>(4)->text(), QStringLiteral("shown"));
    QVERIFY(!w.controlAs<QLabel>(5)->pixmap().isNull());
    QVERIFY(!w.controlAs<QToolButton>(1)->icon().isNull());
    // The icon fills most of its button.
    const QSize iconSize = w.controlAs<QToolButton>(1)->iconSize();
    // Bounds the icon from both sides: at most 10 pixels narrower than the button, yet strictly
    // smaller, which leaves room for the button's edge.
    QVERIFY(iconSize.width() >= w.control(1)->width() - 10);
    QVERIFY(iconSize.width() < w.control(1)->width());

    // The box paints its fill.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // grab() renders the widget itself, so whatever overlaps the window on screen does not matter.
    // The middle pixel is read to stay clear of the edges.
    const QImage box = w.control(7)->grab().toImage();
    QCOMPARE(box.pixelColor(box.width() / 2, box.height() / 2), QColor(Qt::blue));
}

// Controls with width and height 0 must take the size their content needs, so a longer text gives
// a wider prompt.
void WindowBuilderTest::naturalSizeFollowsContent()
{
    WindowSpec spec;
    spec.w = 200;
    spec.h = 40;
    ControlSpec shortText = ofKind(1, ControlKind::Prompt, {2, 2, 0, 0}, QStringLiteral("ab"));
    ControlSpec longText = ofKind(2, ControlKind::Prompt, {2, 14, 0, 0}, QStringLiteral("a much longer prompt text"));
    ControlSpec image = ofKind(3, ControlKind::Image, {150, 2, 0, 0});
    image.icon = QStringLiteral("HELP.ICO");
    spec.controls = {shortText, longText, image};
    Window w(spec);
    QWidget* a = w.control(1);
    QWidget* b = w.control(2);
    QCOMPARE(a->size(), a->sizeHint());
    QCOMPARE(b->size(), b->sizeHint());
    QVERIFY(b->width() > a->width());
    // The size hint alone could be wrong in the same way as the size, so the width is also held
    // against the measured length of the text.
    QVERIFY(b->width() >= QFontMetrics(w.font()).horizontalAdvance(QStringLiteral("a much longer prompt text")));
    // An icon at natural size is its 32 x 32 drawing.
    QCOMPARE(w.controlAs<QLabel>(3)->pixmap().deviceIndependentSize().toSize(), QSize(32, 32));
}

// An entry without a given size takes its width from maxChars. Comparing two entries cancels out
// the frame and margins, which are the same for both: 40 - 5 leaves 35 characters.
void WindowBuilderTest::entryNaturalWidthIsItsPicture()
{
    WindowSpec spec;
    spec.w = 300;
    spec.h = 40;
    ControlSpec narrow = ofKind(1, ControlKind::Entry, {2, 2, 0, 0});
    narrow.maxChars = 5;
    ControlSpec wide = ofKind(2, ControlKind::Entry, {2, 14, 0, 0});
    wide.maxChars = 40;
    // From x 200 in a window 300 units wide, 100 units remain, room for 25 average characters. The
    // 80 asked for cannot fit, so the width has to be cut at the window's edge.
    ControlSpec tooWide = ofKind(3, ControlKind::Entry, {200, 26, 0, 0});
    tooWide.maxChars = 80;
    spec.controls = {narrow, wide, tooWide};
    Window w(spec);
    const int avg = QFontMetrics(w.font()).averageCharWidth();
    QWidget* a = w.control(1);
    QWidget* b = w.control(2);
    // Each further character of the picture adds one average character.
    QCOMPARE(b->width() - a->width(), 35 * avg);
    // Strictly wider than five characters, because the frame and margins need room beside the
    // text.
    QVERIFY(a->width() > 5 * avg);
    QCOMPARE(a->height(), a->sizeHint().height());
    // It never reaches past the window.
    QCOMPARE(w.control(3)->geometry().right() + 1, w.width());
}

// In these texts a single & marks the mnemonic and && stands for a literal ampersand. Tips are
// taken literally, so the lone & in the last row stays as it is.
void WindowBuilderTest::buttonTextTipAndAccessibleName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("accessible");
    QTest::addColumn<QString>("shownTip");
    QTest::newRow("own tip") << "&Insert"
                             << "Add a record"
                             << "Insert"
                             << "Add a record";
    QTest::newRow("no tip: the text") << "&Close"
                                      << ""
                                      << "Close"
                                      << "Close";
    QTest::newRow("literal ampersand") << "Save && &Go"
                                       << ""
                                       << "Save & Go"
                                       << "Save & Go";
    QTest::newRow("no mnemonic") << "dictionary"
                                 << "Project & Dictionary Data (CTRL-D)"
                                 << "dictionary"
                                 << "Project & Dictionary Data (CTRL-D)";
}

// Follows one text into the places it ends up: kept raw as the button's text, cleaned of its
// markers as the accessible name, and used as the tip where no tip was given.
void WindowBuilderTest::buttonTextTipAndAccessibleName()
{
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(QString, accessible);
    QFETCH(QString, shownTip);
    WindowSpec spec;
    spec.w = 40;
    spec.h = 20;
    spec.controls = {button(1, 0, text, QStringLiteral("OK.ICO"), {}, tip)};
    Window w(spec);
    auto* b = w.controlAs<QToolButton>(1);
    QVERIFY(b);
    // The markers must survive here, since Qt derives the mnemonic from the button's text.
    QCOMPARE(b->text(), text);
    QCOMPARE(b->accessibleName(), accessible);
    QCOMPARE(b->toolTip(), shownTip);
    // The text is not drawn, which is why the tool tip and the accessible name have to carry it.
    QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

// A button's key has to work while the focus is somewhere else, here in an entry, and must press
// that button once and no other.
void WindowBuilderTest::buttonKeyPressesFromAnywhere()
{
    WindowSpec spec;
    spec.w = 120;
    spec.h = 40;
    spec.controls = {
        button(1, 0, QStringLiteral("&Insert"), QStringLiteral("ADD.ICO"), QKeySequence(Qt::Key_Insert)),
        button(2, 18, QStringLiteral("Help"), QStringLiteral("HELP.ICO"), QKeySequence(Qt::CTRL | Qt::Key_H)),
        ofKind(3, ControlKind::Entry, {40, 2, 60, 10})};
    Window w(spec);
    QSignalSpy insert(w.controlAs<QAbstractButton>(1), &QAbstractButton::clicked);
    QSignalSpy help(w.controlAs<QAbstractButton>(2), &QAbstractButton::clicked);
    showActive(w);
    // With the focus in the entry, the keys reach the buttons as window shortcuts, not because a
    // button has the focus.
    w.control(3)->setFocus();
    QTest::keyClick(w.control(3), Qt::Key_Insert);
    QCOMPARE(insert.count(), 1);
    QTest::keyClick(w.control(3), Qt::Key_H, Qt::ControlModifier);
    QCOMPARE(help.count(), 1);
    // The mnemonic of the text works beside the key.
    QTest::keyClick(&w, Qt::Key_I, Qt::AltModifier);
    QTRY_COMPARE(insert.count(), 2); // a mnemonic animates its click
    // A mouse click too.
    QTest::mouseClick(w.control(2), Qt::LeftButton);
    QCOMPARE(help.count(), 2);
    // Checked again at the end to show that neither pressing Help nor waiting has clicked Insert a
    // further time.
    QCOMPARE(insert.count(), 2);
}

// Tells two cases apart. A button hidden in its spec gets no key at all, not even after it is
// shown; a button disabled later keeps its key, which rests until the button is enabled again.
void WindowBuilderTest::hiddenOrDisabledButtonIgnoresItsKey()
{
    WindowSpec spec;
    spec.w = 120;
    spec.h = 40;
    ControlSpec hidden =
        button(1, 0, QStringLiteral("&Select"), QStringLiteral("SELECT.ICO"), QKeySequence(Qt::Key_F5));
    // Set in the spec, before the window is built. Hiding the widget afterwards would be a
    // different case.
    hidden.hidden = true;
    ControlSpec off = button(2, 18, QStringLiteral("Print"), QStringLiteral("PRINT.ICO"), QKeySequence(Qt::Key_F6));
    spec.controls = {hidden, off, ofKind(3, ControlKind::Entry, {40, 2, 60, 10})};
    Window w(spec);
    auto* sel = w.controlAs<QAbstractButton>(1);
    auto* print = w.controlAs<QAbstractButton>(2);
    QSignalSpy selClicks(sel, &QAbstractButton::clicked);
    QSignalSpy selPresses(sel, &QAbstractButton::pressed);
    QSignalSpy printClicks(print, &QAbstractButton::clicked);
    showActive(w);
    QVERIFY(sel->isHidden());
    w.control(3)->setFocus();
    QTest::keyClick(w.control(3), Qt::Key_F5);
    // Alt+S is the mnemonic in "&Select", a second way to the button beside F5, and must be just
    // as dead.
    QTest::keyClick(w.control(3), Qt::Key_S, Qt::AltModifier);
    // A mnemonic animates its click: the button goes down at once and clicks a while later.
    QCOMPARE(selPresses.count(), 0);
    // Shown later by its engine, it still has no key.
    sel->show();
    QTest::keyClick(w.control(3), Qt::Key_F5);
    QCOMPARE(selClicks.count(), 0);
    // The engine presses it itself.
    sel->click();
    QCOMPARE(selClicks.count(), 1);

    // Disabled after building, unlike the first button, so the F6 given in the spec is still
    // attached when it is enabled again.
    print->setEnabled(false);
    QTest::keyClick(w.control(3), Qt::Key_F6);
    QCOMPARE(printClicks.count(), 0);
    print->setEnabled(true);
    QTest::keyClick(w.control(3), Qt::Key_F6);
    QCOMPARE(printClicks.count(), 1);
}

// Each prompt becomes the buddy label of the entry beside it, so Alt with its marked letter moves
// the focus there.
void WindowBuilderTest::promptMnemonicMovesToNextControl()
{
    WindowSpec spec;
    spec.w = 160;
    spec.h = 40;
    spec.controls = {ofKind(1, ControlKind::Prompt, {2, 2, 40, 10}, QStringLiteral("&Name:")),
                     ofKind(2, ControlKind::Entry, {44, 2, 80, 10}),
                     ofKind(3, ControlKind::Prompt, {2, 16, 40, 10}, QStringLiteral("&Procedure:")),
                     ofKind(4, ControlKind::Entry, {44, 16, 80, 10}),
                     ofKind(5, ControlKind::Display, {2, 28, 80, 10}, QStringLiteral("A&B"))};
    Window w(spec);
    QCOMPARE(w.controlAs<QLabel>(1)->buddy(), w.control(2));
    QCOMPARE(w.controlAs<QLabel>(3)->buddy(), w.control(4));
    // A display shows data, not a label: the & in "A&B" must not tie it to a control.
    QCOMPARE(w.controlAs<QLabel>(5)->buddy(), nullptr);
    showActive(w);
    // Starts in the first entry, so that Alt+P has to move the focus, and Alt+N then has to bring
    // it back.
    w.control(2)->setFocus();
    QTest::keyClick(&w, Qt::Key_P, Qt::AltModifier);
    QTRY_VERIFY(w.control(4)->hasFocus());
    QTest::keyClick(&w, Qt::Key_N, Qt::AltModifier);
    QTRY_VERIFY(w.control(2)->hasFocus());
}

void WindowBuilderTest::cutTextShowsItsWholeTextAsTip_data()
{
    // The kind travels as an int and is cast back to ControlKind by the test.
    QTest::addColumn<int>("kind");
    QTest::newRow("entry") << int(ControlKind::Entry);
    QTest::newRow("display") << int(ControlKind::Display);
}

// A path too long for its entry or display can still be read: its tool tip shows all of it.
void WindowBuilderTest::cutTextShowsItsWholeTextAsTip()
{
    QFETCH(int, kind);
    WindowSpec spec;
    spec.w = 160;
    spec.h = 20;
    ControlSpec c = ofKind(1, ControlKind(kind), {2, 2, 60, 10});
    // The limit of 80 lets the entry hold the whole path of 58 characters, while its 60 units show
    // about 15 average ones. The text is therefore cut in view but not in the value.
    c.maxChars = 80;
    spec.controls = {c};
    Window w(spec);
    showActive(w);
    QWidget* control = w.control(1);
    const QString longPath = QStringLiteral("/home/developer/projects/accounting/source/main-ledger.dic");
    // Entry and display share no setText in a common base class, so the widget's class decides.
    // The static_cast holds because a display is a QLabel and the rows supply no third kind.
    const auto setText = [control](const QString& t) {
        if (auto* e = qobject_cast<QLineEdit*>(control))
            e->setText(t);
        else
            static_cast<QLabel*>(control)->setText(t);
    };
    setText(QStringLiteral("/a.dic"));
    QCOMPARE(cutTextTip(control), QString()); // it fits: no tip
    setText(longPath);
    QCOMPARE(cutTextTip(control), longPath);
    // As the desktop asks for it when the mouse rests on the control.
    QHelpEvent help(QEvent::ToolTip, control->rect().center(), control->mapToGlobal(control->rect().center()));
    // sendEvent delivers the event at once and leaves it with the caller, so it can live on the
    // stack. No mouse has to rest on the control for the tip to come up.
    QApplication::sendEvent(control, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), longPath);
    // There is one tool tip for the whole application; left up, it would still be visible to a
    // later test.
    QToolTip::hideText();
}

// Layouts list prompts after the entries they label; the pairing goes by where they stand.
void WindowBuilderTest::promptLabelsTheControlItStandsBeforeOrAbove()
{
    // The prompts stand last in the table, so pairing by table order would give wrong buddies.
    // Prompt 6 at y 3 belongs to entry 1 at y 12, prompt 7 at y 26 to entry 2 at y 36, both
    // directly below.
    WindowSpec spec;
    spec.title = QStringLiteral("Orders");
    spec.w = 160;
    spec.h = 70;
    ControlSpec list = ofKind(4, ControlKind::Custom, {2, 50, 100, 16}, QStringLiteral("order lines"));
    // The window calls this to create the widget of a Custom control; the parent passed in owns
    // the result.
    list.make = [](const ControlSpec&, QWidget* parent) {
        auto* w = new QPlainTextEdit(parent);
        return static_cast<QWidget*>(w);
    };
    spec.controls = {ofKind(1, ControlKind::Entry, {3, 12, 60, 10}),
                     ofKind(2, ControlKind::Entry, {3, 36, 60, 10}),
                     ofKind(3, ControlKind::Image, {96, 3, 20, 20}),
                     list,
                     ofKind(6, ControlKind::Prompt, {3, 3, 0, 0}, QStringLiteral("Project &Name:")),
                     ofKind(7, ControlKind::Prompt, {3, 26, 0, 0}, QStringLiteral("Dictionary File:")),
                     ofKind(8, ControlKind::Prompt, {120, 40, 0, 0}, QStringLiteral("far away"))};
    // Index 2 is the image numbered 3, which stands to the right of prompt 6 and must not be taken
    // for the control it labels.
    spec.controls[2].icon = QStringLiteral("DICTNRY.ICO");
    Window w(spec);
    // Above its entry, not the picture beside it or the control after it in the table.
    QCOMPARE(w.controlAs<QLabel>(6)->buddy(), w.control(1));
    QCOMPARE(w.controlAs<QLabel>(7)->buddy(), w.control(2));
    // Prompt 8 stands at x 120, y 40. The list below it ends at x 102 and nothing lies to its
    // right, so it stays without a buddy.
    QCOMPARE(w.controlAs<QLabel>(8)->buddy(), nullptr);
    // The entry takes its name from its prompt, without the mnemonic marker and the closing colon:
    // "Project &Name:" becomes "Project Name".
    QCOMPARE(w.control(1)->accessibleName(), QStringLiteral("Project Name"));
    QCOMPARE(w.control(2)->accessibleName(), QStringLiteral("Dictionary File"));
    // A picture without a label gets no made-up name.
    QVERIFY(w.control(3)->accessibleName().isEmpty());
    // A made control with a role in its text is known after its window.
    QCOMPARE(w.control(4)->accessibleName(), QStringLiteral("Orders: order lines"));
}

// A prompt too long for the room before the next control on its line is drawn smaller; the texts
// of one group all at one size; a display stops short of the control.
void WindowBuilderTest::textsFitBeforeTheNextControl()
{
    WindowSpec spec;
    spec.w = 160;
    spec.h = 40;
    // The prompt starts at x 4 and the button at 50, which leaves 46 units, about 11 average
    // characters, for a text of 21.
    ControlSpec tight = ofKind(1, ControlKind::Prompt, {4, 2, 0, 0}, QStringLiteral("Procedure or Control:"));
    ControlSpec partner = ofKind(3, ControlKind::Prompt, {4, 12, 0, 0}, QStringLiteral("short"));
    // Both prompts share group 1, so "short" must shrink along with its partner although it would
    // fit at full size.
    tight.fitGroup = partner.fitGroup = 1;
    ControlSpec display = ofKind(4, ControlKind::Display, {4, 24, 0, 0});
    // 40 units high, so it stands beside all three lines of text and limits each of them. The
    // local name hides the helper button() in the rest of this test.
    ControlSpec button = ofKind(2, ControlKind::Button, {50, 0, 18, 40}, QStringLiteral("OK"));
    spec.controls = {tight, button, partner, display};
    Window w(spec);
    auto* l = w.controlAs<QLabel>(1);
    const int before = w.control(2)->x();
    // The text is measured in the label's own font, which may be smaller than the window's, and
    // must end no later than the button begins.
    QVERIFY(l->x() + l->fontMetrics().horizontalAdvance(l->text()) <= before);
    QVERIFY(l->font().pointSizeF() < 8);
    QCOMPARE(w.controlAs<QLabel>(3)->font().pointSizeF(), l->font().pointSizeF());
    // A display set to a long value later is cut at the control, its tip showing the rest.
    auto* d = w.controlAs<QLabel>(4);
    d->setText(QString(20, u'W'));
    // The text changes after the window was built. Asking for the size hint must still not carry
    // the display past the button.
    d->resize(d->sizeHint());
    QVERIFY(d->geometry().right() < before);
    QCOMPARE(cutTextTip(d), QString(20, u'W'));
}

void WindowBuilderTest::tabFollowsReadingOrderOrTheTable_data()
{
    QTest::addColumn<bool>("table");
    QTest::addColumn<QList<int>>("order");
    // Line by line, each from the left: the list with the button beside it, then the row below.
    QTest::newRow("reading order") << false << QList<int>{1, 4, 2, 3};
    // Table order follows the position in spec.controls, which here is also the order of the
    // numbers.
    QTest::newRow("table order") << true << QList<int>{1, 2, 3, 4};
}

// Tabs through the window and records which control has the focus after each step. Button 4, last
// in the table, stands at y 10 to 28, within the height of entry 1 at y 2 to 32, so in reading
// order it comes second.
void WindowBuilderTest::tabFollowsReadingOrderOrTheTable()
{
    QFETCH(bool, table);
    QFETCH(QList<int>, order);
    WindowSpec spec;
    spec.w = 160;
    spec.h = 60;
    spec.tabOrder = table ? TabOrder::Table : TabOrder::Reading;
    spec.controls = {ofKind(1, ControlKind::Entry, {2, 2, 100, 30}), ofKind(2, ControlKind::Entry, {2, 40, 40, 10}),
                     ofKind(3, ControlKind::Button, {50, 40, 18, 18}, QStringLiteral("B")),
                     ofKind(4, ControlKind::Button, {120, 10, 18, 18}, QStringLiteral("A"))};
    Window w(spec);
    showActive(w);
    w.control(1)->setFocus();
    // The starting control is entered by hand, so the loop begins at 1 and presses Tab three times
    // for four controls.
    QList<int> seen{1};
    for (int i = 1; i < order.size(); ++i) {
        // The key goes to whichever widget has the focus at that moment; sending it to a fixed
        // widget would not follow the chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Each control's widget carries its number in this property. A widget without it reads as
        // 0 and makes the comparison fail.
        seen << QApplication::focusWidget()->property("qbControl").toInt();
    }
    QCOMPARE(seen, order);
}

// The last column says whether the colour is readable already and must come back unchanged.
void WindowBuilderTest::fixedColourKeepsItsContrast_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("kept");
    QTest::newRow("navy on white") << QColor(0, 0, 128) << QColor(Qt::white) << true;
    QTest::newRow("navy on dark grey") << QColor(0, 0, 128) << QColor(0x2d, 0x2d, 0x2d) << false;
    QTest::newRow("maroon on black") << QColor(128, 0, 0) << QColor(Qt::black) << false;
    // A near miss: by the WCAG formula this pair has a contrast of about 4.47, just under the 4.5
    // needed, so the green has to change.
    QTest::newRow("green on light grey") << QColor(0, 128, 0) << QColor(0xef, 0xef, 0xef) << false;
    QTest::newRow("blue on mid grey") << QColor(Qt::blue) << QColor(0x80, 0x80, 0x80) << false;
}

// readableOn must reach a contrast of 4.5, and may alter the colour only where it falls short of
// that.
void WindowBuilderTest::fixedColourKeepsItsContrast()
{
    QFETCH(QColor, colour);
    QFETCH(QColor, background);
    QFETCH(bool, kept);
    const QColor shown = readableOn(colour, background);
    QVERIFY(contrastRatio(shown, background) >= 4.5);
    // Works both ways: a readable colour must not be touched, and an unreadable one must not come
    // back as it was.
    QCOMPARE(shown == colour, kept);
    if (!kept) {
        // Still recognisably its colour: the same hue, lighter or darker.
        QCOMPARE(shown.hsvHue(), colour.hsvHue());
    }
    // Fixes the scale used above: by the WCAG formula, black on white is (1 + 0.05) / (0 + 0.05) =
    // 21, the highest ratio there is.
    QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
}

// A text on a gradient (a list's header) is fitted to its every shade, not to one of them.
void WindowBuilderTest::fixedColourReadableOnEveryShade()
{
    const QColor navy(0, 0, 128);
    // The darkest shade comes first and the lightest second. For a light text on dark shades the
    // lightest is the hardest to be read on.
    const std::vector<QColor> shades{QColor(0x1e, 0x1e, 0x1e), QColor(0x3a, 0x3a, 0x3a), QColor(0x32, 0x32, 0x32)};
    // Shows that the problem is real: fitted to the first shade alone, the colour fails on the
    // second. Without this, readableOnAll could pass by doing no more than readableOn.
    QVERIFY(contrastRatio(readableOn(navy, shades[0]), shades[1]) < 4.5); // fitted to the darkest alone
    const QColor shown = readableOnAll(navy, shades);
    for (const QColor& s : shades)
        QVERIFY(contrastRatio(shown, s) >= 4.5);
    QCOMPARE(shown.hsvHue(), navy.hsvHue());
    // Already readable on all of them: kept as it is.
    const std::vector<QColor> light{QColor(0xf6, 0xf6, 0xf6), QColor(0xe0, 0xe0, 0xe0)};
    QCOMPARE(readableOnAll(navy, light), navy);
}

// The desktop switches to a dark palette while the window is open: the fixed colour follows.
void WindowBuilderTest::fixedColourFollowsAPaletteSwitch()
{
    const QPalette before = QApplication::palette();
    // The palette belongs to the whole application. The guard restores it on every way out,
    // including the early return of a failed check.
    const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
    // Starts from the style's own palette, so the theme of the desktop running the test does not
    // decide whether navy is readable.
    QApplication::setPalette(QApplication::style()->standardPalette());
    WindowSpec spec;
    spec.w = 100;
    spec.h = 20;
    ControlSpec t = ofKind(1, ControlKind::Prompt, {2, 2, 0, 0}, QStringLiteral("Project"));
    t.color = QColor(0, 0, 128);
    spec.controls = {t};
    Window w(spec);
    QWidget* label = w.control(1);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    QApplication::setPalette(dark);
    // The new palette reaches the label through events, so the test waits for the background first
    // and then for the text colour fitted to it.
    QTRY_COMPARE(label->palette().color(QPalette::Window), QColor(0x2d, 0x2d, 0x2d));
    QTRY_VERIFY(contrastRatio(label->palette().color(QPalette::WindowText), label->palette().color(QPalette::Window)) >=
                4.5);
    // Back on the light palette the label must show exact navy again. That works only if the
    // colour from the spec is kept and fitted afresh; adjusting the colour last shown would drift
    // away from it.
    QApplication::setPalette(QApplication::style()->standardPalette());
    QTRY_COMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 128));
}

// An entry holds no more than maxChars characters, whether typed or pasted. Input that is too long
// is cut, not refused: the paste of nine digits leaves the first five.
void WindowBuilderTest::entryCutsTypedInput()
{
    WindowSpec spec;
    spec.w = 160;
    spec.h = 20;
    ControlSpec e = ofKind(1, ControlKind::Entry, {2, 2, 80, 10});
    e.maxChars = 5;
    spec.controls = {e};
    Window w(spec);
    auto* edit = w.controlAs<QLineEdit>(1);
    showActive(w);
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("abcdefgh"));
    QCOMPARE(edit->text(), QStringLiteral("abcde"));
    QGuiApplication::clipboard()->setText(QStringLiteral("123456789"));
    edit->clear();
    edit->paste();
    QCOMPARE(edit->text(), QStringLiteral("12345"));
}

// Checks the limit of a memo for typing, pasting, replacing and deleting. QPlainTextEdit has no
// maximum length of its own, so each of these ways in needs its own check.
void WindowBuilderTest::memoCutsTypedAndPastedInput()
{
    WindowSpec spec;
    spec.w = 160;
    spec.h = 60;
    ControlSpec m = ofKind(1, ControlKind::Memo, {2, 2, 120, 40});
    m.maxChars = 10;
    spec.controls = {m};
    Window w(spec);
    auto* memo = w.controlAs<QPlainTextEdit>(1);
    QVERIFY(memo);
    showActive(w);
    memo->setFocus();

    // Typing stops at the limit; a line break counts as one character.
    QTest::keyClicks(memo, QStringLiteral("abcd"));
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, QStringLiteral("efghijkl"));
    // Four letters, one line break and five letters make 10; the j, k and l typed after them are
    // dropped.
    QCOMPARE(memo->toPlainText(), QStringLiteral("abcd\nefghi"));

    // A paste is cut to the room left.
    memo->clear();
    QTest::keyClicks(memo, QStringLiteral("1234567"));
    QGuiApplication::clipboard()->setText(QStringLiteral("ABCDEFG"));
    // Seven characters are there already, so three of the seven on the clipboard fit.
    memo->paste();
    QCOMPARE(memo->toPlainText(), QStringLiteral("1234567ABC"));

    // Replacing a selection frees its room first.
    memo->selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("xyz"));
    // The ten selected characters fill the memo. Counted before the selection is removed, there
    // would be no room and the paste would bring nothing.
    memo->paste();
    QCOMPARE(memo->toPlainText(), QStringLiteral("xyz"));

    // Characters outside the basic plane count once.
    memo->clear();
    // Each of these characters takes two QChars in a QString. Counting QChars would stop at five
    // of them instead of ten, and an odd limit could split a pair.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("\xF0\x9F\x98\x80").repeated(12));
    memo->paste();
    QCOMPARE(memo->toPlainText(), QString::fromUtf8("\xF0\x9F\x98\x80").repeated(10));

    // Deleting still works at the limit.
    QTest::keyClick(memo, Qt::Key_Backspace);
    // One Backspace removes the whole character, both of its QChars, and leaves nine.
    QCOMPARE(memo->toPlainText(), QString::fromUtf8("\xF0\x9F\x98\x80").repeated(9));
}

// Font and colour given in a control's spec reach that control and leave its neighbour alone.
void WindowBuilderTest::colourAndFontApplyToTheControl()
{
    WindowSpec spec;
    spec.w = 160;
    spec.h = 20;
    // x 174 lies beyond the window's 160 units. The position is taken as given, not pulled back
    // inside.
    ControlSpec t = ofKind(9, ControlKind::Prompt, {174, 3, 0, 0}, QStringLiteral("Larkspur"));
    t.font = FontSpec{QStringLiteral("Times New Roman"), 9, true, true};
    t.color = Qt::blue;
    spec.controls = {t, ofKind(10, ControlKind::Prompt, {2, 2, 0, 0}, QStringLiteral("plain"))};
    Window w(spec);
    QWidget* c = w.control(9);
    QCOMPARE(c->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QVERIFY(c->font().bold());
    QVERIFY(c->font().italic());
    QCOMPARE(c->font().pointSize(), 9);
    // Positions stay in the window font's units even where the control has its own font.
    QCOMPARE(c->pos().x(), qRound(174 * unitsOf(w.font()).h));
    QVERIFY(!w.control(10)->font().bold());
    QVERIFY(w.control(10)->palette().color(QPalette::WindowText) != QColor(Qt::blue));
}

// A Custom control's widget comes from the make function in its spec; number, size and hidden
// state are then applied as for the other kinds.
void WindowBuilderTest::customControlIsPlaced()
{
    WindowSpec spec;
    spec.w = 160;
    spec.h = 60;
    ControlSpec c = ofKind(4, ControlKind::Custom, {4, 8, 100, 40});
    QWidget* made = nullptr;
    QWidget* parentSeen = nullptr;
    // Captures locals by reference, which is sound because the window calls it while being
    // constructed, before the checks below read the results.
    c.make = [&](const ControlSpec& s, QWidget* parent) {
        parentSeen = parent;
        // Handing the parent on gives the widget to the window, which deletes it with its other
        // children.
        made = new QLabel(QString::number(s.number), parent);
        return made;
    };
    c.hidden = true;
    spec.controls = {c};
    Window w(spec);
    QVERIFY(made);
    QCOMPARE(w.control(4), made);
    QCOMPARE(parentSeen, &w);
    QCOMPARE(made->size(), dluToPixels(w.font(), QSize(100, 40)));
    QVERIFY(made->isHidden());
}

// One row for each kind of control used in these tests; a new kind needs a row here to be covered.
void WindowBuilderTest::tipAndStatusTextReachEveryKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("button") << int(ControlKind::Button);
    QTest::newRow("prompt") << int(ControlKind::Prompt);
    QTest::newRow("display") << int(ControlKind::Display);
    QTest::newRow("image") << int(ControlKind::Image);
    QTest::newRow("entry") << int(ControlKind::Entry);
    QTest::newRow("memo") << int(ControlKind::Memo);
    QTest::newRow("box") << int(ControlKind::Box);
    QTest::newRow("custom") << int(ControlKind::Custom);
}

// No field of a control table is dropped for some kinds: tip and status text reach every control.
void WindowBuilderTest::tipAndStatusTextReachEveryKind()
{
    QFETCH(int, kind);
    WindowSpec spec;
    spec.w = 100;
    spec.h = 40;
    ControlSpec c = ofKind(3, ControlKind(kind), {4, 4, 40, 12}, QStringLiteral("&Text"));
    c.tip = QStringLiteral("Tip of three");
    c.status = QStringLiteral("Browsing Records");
    // This kind has no widget of its own, so it needs a make function before the window can be
    // built.
    if (c.kind == ControlKind::Custom)
        c.make = [](const ControlSpec&, QWidget* parent) { return new QLabel(parent); };
    spec.controls = {c};
    Window w(spec);
    QVERIFY(w.control(3));
    QCOMPARE(w.control(3)->toolTip(), QStringLiteral("Tip of three"));
    QCOMPARE(w.control(3)->statusTip(), QStringLiteral("Browsing Records"));
}

// Numbers are how the program addresses controls, so a duplicate is refused when the window is
// built instead of leaving one of the two out of reach.
void WindowBuilderTest::refusesTwoControlsOfOneNumber()
{
    WindowSpec spec;
    spec.name = QStringLiteral("TWICE$FORMWINDOW");
    spec.w = 100;
    spec.h = 40;
    spec.controls = {ofKind(1, ControlKind::Prompt, {4, 4, 0, 0}, QStringLiteral("First")),
                     ofKind(2, ControlKind::Entry, {4, 14, 40, 0}), ofKind(1, ControlKind::Entry, {4, 24, 40, 0})};
    QString refusal;
    // If the constructor did not throw, refusal would stay empty and the comparison after the
    // block would fail.
    try {
        Window w(spec);
    } catch (const std::invalid_argument& e) {
        refusal = QString::fromStdString(e.what());
    }
    // The message carries the window's name from the spec and the repeated number, enough to find
    // the faulty table entry.
    QCOMPARE(refusal, QStringLiteral("window TWICE$FORMWINDOW: two controls numbered 1"));

    // Controls nothing addresses carry no number, as many as there are; none is found by it.
    spec.controls.back().number = 3;
    // Number 0 means not addressed. It may occur many times, and looking it up gives null although
    // such controls exist.
    spec.controls.push_back(ofKind(0, ControlKind::Box, {50, 4, 20, 10}));
    spec.controls.push_back(ofKind(0, ControlKind::Box, {50, 20, 20, 10}));
    Window w(spec);
    QCOMPARE(qobject_cast<QLabel*>(w.control(1))->text(), QStringLiteral("First"));
    QVERIFY(qobject_cast<QLineEdit*>(w.control(3)));
    QCOMPARE(w.control(0), nullptr);
    QCOMPARE(w.controlSpec(0), nullptr);
}

void WindowBuilderTest::windowSizeTitleAndStatusLine()
{
    WindowSpec spec;
    spec.title = QStringLiteral("Quillbox v1.0");
    spec.icon = QStringLiteral("TOOLS.ICO");
    spec.w = 223;
    spec.h = 19;
    spec.pos = QPoint(40, 16);
    Window plain(spec);
    const QSize inside = dluToPixels(plain.font(), QSize(223, 19));
    QCOMPARE(plain.size(), inside);
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    QCOMPARE(plain.minimumSize(), plain.maximumSize());
    QCOMPARE(plain.windowTitle(), QStringLiteral("Quillbox v1.0"));
    QVERIFY(!plain.windowIcon().isNull());
    // The position is in dialog units as well: 40, 16 is ten average characters across and two
    // lines down.
    QCOMPARE(plain.pos(), dluToPixels(plain.font(), QRect(40, 16, 0, 0)).topLeft());
    // Without a status bar the text is dropped, not kept for later, so callers need not ask
    // whether there is one.
    plain.setStatusText(QStringLiteral("ignored"));
    QCOMPARE(plain.statusText(), QString());

    spec.statusBar = true;
    Window withStatus(spec);
    // The status line is added below the area given in the spec, so the window grows and the
    // controls keep their room.
    QVERIFY(withStatus.height() > inside.height());
    QCOMPARE(withStatus.width(), inside.width());
    withStatus.setStatusText(QStringLiteral("Loading.  Please wait"));
    QCOMPARE(withStatus.statusText(), QStringLiteral("Loading.  Please wait"));
    auto* line = withStatus.findChild<QLabel*>(QStringLiteral("statusLine"));
    QVERIFY(line);
    // Rows count from 0, so a top equal to the inner height is the first row beneath the controls.
    QCOMPARE(line->geometry().top(), inside.height());
    QCOMPARE(line->text(), QStringLiteral("Loading.  Please wait"));
}

// Closing a window only asks: close() emits closeRequested and the window stays open until
// closeNow is called.
void WindowBuilderTest::closeRequestIsTheWindowsToDecide()
{
    WindowSpec spec;
    spec.w = 60;
    spec.h = 20;
    Window w(spec);
    QSignalSpy asked(&w, &Window::closeRequested);
    showActive(w);
    // close() returns false when the window has turned the close event down.
    QVERIFY(!w.close());
    QCOMPARE(asked.count(), 1);
    QVERIFY(w.isVisible());
    w.closeNow();
    // Still 1, since closeNow closes without asking again; asking here would send a handler
    // connected to it round in a circle.
    QCOMPARE(asked.count(), 1);
    QVERIFY(!w.isVisible());

    // Deciding at once, inside the request, closes it too.
    Window agreeing(spec);
    // Both ends are in the same thread, so closeNow runs inside the emit, while close() is still
    // working. close() must then report true.
    connect(&agreeing, &Window::closeRequested, &agreeing, &Window::closeNow);
    showActive(agreeing);
    QVERIFY(agreeing.close());
    QVERIFY(!agreeing.isVisible());
}

void WindowBuilderTest::activationIsReported()
{
    WindowSpec spec;
    spec.w = 60;
    spec.h = 20;
    Window a(spec), b(spec);
    QSignalSpy aActive(&a, &Window::activated);
    showActive(a);
    // At least one rather than exactly one, as the window system may activate a window more than
    // once.
    QTRY_VERIFY(aActive.count() >= 1);
    // The count is taken before the other window comes forward, so the later check needs a fresh
    // activation of the first.
    const int before = aActive.count();
    showActive(b);
    a.activateWindow();
    QTRY_VERIFY(aActive.count() > before);
    a.closeNow();
    b.closeNow();
}

// F1 pressed in a control opens the help at the keyword of the window that holds the control.
void WindowBuilderTest::f1OpensHelpAtTheKeyword()
{
    WindowSpec spec;
    spec.w = 100;
    spec.h = 20;
    spec.helpKeyword = QStringLiteral("Quillbox");
    spec.controls = {ofKind(1, ControlKind::Entry, {2, 2, 60, 10})};
    Window w(spec);
    showActive(w);
    w.control(1)->setFocus();
    QTest::keyClick(w.control(1), Qt::Key_F1);
    QTRY_VERIFY(helpBrowser());
    QCOMPARE(shownHelpKeyword(), QStringLiteral("Quillbox"));
    QVERIFY(helpBrowser()->isVisible());
    helpBrowser()->close();
    // Once closed, the browser goes away and helpBrowser() gives null again; that happens a little
    // later, so the test waits for it.
    QTRY_VERIFY(!helpBrowser());
}

// Pairs the help keyword of each window with a phrase its help must contain. Renaming a keyword
// means changing both the window's spec and the help text.
void WindowBuilderTest::helpHasASectionPerWindow_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("mentions"); // a text the section explains
    QTest::newRow("toolbar") << "Quillbox"
                             << "Code Fragments and Files (CTRL-F)";
    QTest::newRow("dictionary") << "View Dictionary"
                                << "dictionary data file";
    QTest::newRow("files") << "Text and Code Files"
                           << "drop";
    QTest::newRow("help ids") << "Help ID List"
                              << "help IDs of the highlighted project";
    QTest::newRow("procedures") << "View Procedure Data"
                                << "data file";
    QTest::newRow("icons") << "Icon Files"
                           << "icon and bitmap files";
    QTest::newRow("project form") << "Add/Edit Project & Dictionary"
                                  << "project name";
    QTest::newRow("help id form") << "Add/Edit help ID"
                                  << "help ID";
    QTest::newRow("icon form") << "Add/Edit Icons"
                               << "icon";
    QTest::newRow("procedure form") << "Add/Edit Procedure Data"
                                    << "procedure name";
    QTest::newRow("file form") << "Add/Edit Files"
                               << "notes";
}

// Opens the help at each keyword and looks for its phrase in the text of the whole document,
// ignoring case.
void WindowBuilderTest::helpHasASectionPerWindow()
{
    QFETCH(QString, keyword);
    QFETCH(QString, mentions);
    QVERIFY(hasHelpSection(keyword));
    showHelp(keyword);
    QVERIFY(helpBrowser());
    QCOMPARE(shownHelpKeyword(), keyword);
    QVERIFY(helpBrowser()->toPlainText().contains(mentions, Qt::CaseInsensitive));
    // One help window, whichever window asks.
    showHelp(QStringLiteral("Quillbox"));
    // Counts visible top-level windows that are a text browser or contain one. A second call to
    // showHelp must reuse the window already open, so the count stays 1.
    int browsers = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        browsers += w->isVisible() && (qobject_cast<QTextBrowser*>(w) || w->findChild<QTextBrowser*>()) ? 1 : 0;
    QCOMPARE(browsers, 1);
    // An unknown keyword still opens the document.
    QVERIFY(!hasHelpSection(QStringLiteral("No Such Window")));
    showHelp(QStringLiteral("No Such Window"));
    QVERIFY(helpBrowser()->isVisible());
    // The help window outlives the test function unless it is closed, and would otherwise still be
    // there for the next row.
    helpBrowser()->close();
}

void WindowBuilderTest::fontsResolve_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("family");   // the face asked for
    QTest::addColumn<QString>("resolved"); // what the machine gives; empty: the machine's choice
    QTest::addColumn<bool>("fixedPitch");
    QTest::newRow("MS Sans Serif") << "MS Sans Serif"
                                   << "Sans"
                                   << "" << false;
    // Faces the test command installs (fonts-liberation2), whatever else the machine has.
    QTest::newRow("Fixedsys") << "Fixedsys"
                              << "Liberation Mono"
                              << "Liberation Mono" << true;
    QTest::newRow("Arial") << "Arial"
                           << "Liberation Sans"
                           << "Liberation Sans" << false;
    QTest::newRow("Times New Roman") << "Times New Roman"
                                     << "Liberation Serif"
                                     << "Liberation Serif" << false;
}

// Checks that a classic face name ends up as a usable font with the right pitch and style. The
// family is compared only where the machine lacks the real face.
void WindowBuilderTest::fontsResolve()
{
    QFETCH(QString, face);
    QFETCH(QString, family);
    QFETCH(QString, resolved);
    QFETCH(bool, fixedPitch);
    // The three flags are bold, italic and underline, as the checks below read them; left out,
    // they are off.
    const QFont f = makeFont({face, 9, true, true, true});
    // The real face, where a machine has it, wins over its stand-in.
    if (!QFontDatabase::hasFamily(face))
        QCOMPARE(f.family(), family);
    const QFontInfo info(f);
    if (!resolved.isEmpty() && !QFontDatabase::hasFamily(face))
        QCOMPARE(info.family(), resolved);
    QCOMPARE(info.fixedPitch(), fixedPitch);
    QCOMPARE(f.pointSize(), 9);
    QVERIFY(f.bold());
    QVERIFY(f.italic());
    QVERIFY(f.underline());
    const QFont plain = makeFont({face, 12});
    QVERIFY(!plain.bold() && !plain.italic() && !plain.underline());
    QCOMPARE(plain.pointSize(), 12);
}

void WindowBuilderTest::everyNamedIconDraws()
{
    const QStringList names = namedIconNames();
    // Adding or removing a named icon means changing this count; it keeps the loop from passing
    // over a list that has lost entries.
    QCOMPARE(names.size(), 22);
    for (const QString& name : names) {
        const QIcon icon = namedIcon(name);
        QVERIFY2(!icon.isNull(), qPrintable(name));
        // A size of 32 x 32 gives 1024 pixels, so the threshold of 60 asks for about six per cent
        // of the square to be drawn.
        const QImage img = icon.pixmap(32, 32).toImage();
        QVERIFY2(!img.isNull(), qPrintable(name));
        // A drawing, not a blank square.
        QVERIFY2(nonBackgroundPixels(img) > 60, qPrintable(name));
        // A disabled button shows it greyed, not blank and not unchanged.
        const QImage off = icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage();
        QVERIFY2(nonBackgroundPixels(off) > 60, qPrintable(name));
        QVERIFY2(off != img, qPrintable(name));
        // Other sizes are drawn, not scaled from 32 x 32.
        QCOMPARE(icon.pixmap(QSize(64, 64)).size(), QSize(64, 64));
        // Names are matched as the layouts spell them, in any case.
        QVERIFY2(!namedIcon(name.toLower()).isNull(), qPrintable(name));
    }
}

// A name can be a built-in icon or the path of a picture file. Unknown names, empty names and
// files that hold no picture all end in a null image, not in an error.
void WindowBuilderTest::unknownIconIsNullAndPictureFilesLoad()
{
    QVERIFY(namedIcon(QStringLiteral("NOSUCH.ICO")).isNull());
    QVERIFY(namedIcon(QString()).isNull());
    // Deletes the directory and the files in it when the test ends, passed or failed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::red);
    const QString path = dir.filePath(QStringLiteral("mine.png"));
    QVERIFY(img.save(path));
    const QIcon icon = namedIcon(path);
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    // A file that is not a picture shows nothing.
    const QString text = dir.filePath(QStringLiteral("notes.ico"));
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    // Closing writes out the buffered text, so that setImage reads the real content and not an
    // empty file.
    f.close();
    QLabel label;
    // The name ends in .ico, so the content must decide, not the extension.
    setImage(&label, text);
    QVERIFY(label.pixmap().isNull());
}

// The class is defined in a .cpp file, so the .moc include below is needed to bring in the
// meta-object code behind Q_OBJECT.
QB_TEST(WindowBuilderTest)
#include "tst_window.moc"
