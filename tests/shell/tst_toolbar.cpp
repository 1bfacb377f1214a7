/*
 * Drives the toolbar window in the test's own process and checks its layout, texts, keys,
 * stacking, help and closing. A Fixture joins a Toolbar to a callback that notes the browse asked
 * for and to a launcher that notes the program to be started, so a key press or click can be
 * compared with a list. Tests that need focus or keys open the toolbar first and wait until it is
 * active. One test leaves the Fixture out and goes through real browse and form windows on a
 * temporary database.
 */
#include "data/context.h"
#include "data/globals.h"
#include "desktop/clipboard_viewer.h"
#include "desktop/launcher.h"
#include "shell/toolbar.h"
#include "store/text_qstring.h"
#include "support/pending_events.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "support/window_checks.h"
#include "ui/help.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>

using namespace qb;

namespace {

// Sees what would have been started.
class RecordingLauncher final : public Launcher {
public:
    // Registers itself as the launcher the program uses and takes itself out again at its end, so
    // it must outlive whatever may still launch something.
    RecordingLauncher() { setLauncher(this); }
    ~RecordingLauncher() override { setLauncher(nullptr); }
    bool start(const QString& program, const QStringList& arguments) override
    {
        // Program and arguments become one string, such as "xdg-open|/some/folder"; a program
        // without arguments stands alone, with no bar. The true returned afterwards reports a
        // start that worked, although nothing was started.
        started << (QStringList{program} + arguments).join(u'|');
        return true;
    }
    QStringList started;
};

QString kindName(BrowseKind k)
{
    switch (k) {
    case BrowseKind::Dictionary: return QStringLiteral("DICTIONARY");
    case BrowseKind::Files: return QStringLiteral("BROWSEFILES");
    case BrowseKind::HelpIds: return QStringLiteral("HELPIDS");
    case BrowseKind::Procedures: return QStringLiteral("LISTPROCEDURES");
    case BrowseKind::Icons: return QStringLiteral("BROWSEICONS");
    }
    return {};
}

// A toolbar whose browses are recorded instead of opened.
struct Fixture {
    // Members are built in this order and destroyed in reverse: the list and the launcher exist
    // before the toolbar that writes to them, and are still there while it is torn down.
    QStringList browses;
    RecordingLauncher launcher;
    Toolbar toolbar{[this](BrowseKind k) { browses << kindName(k); }};

    // Key presses and focus checks need an active window, and activation comes through events, so
    // this waits for it before the test goes on.
    void open()
    {
        toolbar.open();
        toolbar.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(toolbar.window()));
    }
};

void closeStrayWindows()
{
    // topLevelWidgets() returns a copy of the list, so closing a window does not upset the loop.
    // Windows of the Window class are left alone, which lets actions() call this while its toolbar
    // is open.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !qobject_cast<Window*>(w))
            w->close();
    }
    QApplication::processEvents();
}

// A window that refuses to close, like a form whose user keeps the changes.
class StubbornWindow : public Window {
public:
    // Nothing is connected to closeRequested here, so a request to close goes unanswered and the
    // window stays until closeNow().
    StubbornWindow() : Window(spec()) {}
    // Static, because it is needed before the base class is built; tests also use it to make a
    // plain Window.
    static WindowSpec spec()
    {
        WindowSpec s;
        s.title = QStringLiteral("stubborn");
        s.w = 40;
        s.h = 20;
        return s;
    }
};

// Counts how often a window was raised.
class RaiseCounter : public QObject {
public:
    // The filter watches the window from outside, so the count starts when this object is made,
    // not when the window is. Its false result lets the event go on to the window.
    explicit RaiseCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        count += e->type() == QEvent::ZOrderChange ? 1 : 0;
        return false;
    }
    int count = 0;
};

} // namespace

class ToolbarTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void windowIsAsLaidOut();
    void controlsAtTheirPlaces_data();
    void controlsAtTheirPlaces();
    void brandTexts();
    void textsNamesAndTabOrder();
    void brandTextsReadable_data();
    void brandTextsReadable();
    void actions_data();
    void actions();
    void eachPressStartsAnotherBrowse();
    void notePadWithNoEditorSaysSo();
    void notePadWithAnUnreadableEditorSaysItOnce();
    void tipNamesTheDatabaseTitleStays();
    void opensWithFocusOnTheFirstButton();
    void firstPlaceIsTheTopOfTheScreenCentred();
    void staysOnTopWhenOwnWindowActivates();
    void helpOpensAtTheToolbarsKeyword();
    void bringToFrontRestoresAMinimisedToolbar();
    void closingEndsTheProgramAndClosesOtherWindows();
    void aWindowThatStaysOpenKeepsTheToolbar();
    void closingWithEditsInAForm_data();
    void closingWithEditsInAForm();
    void followsTheCallingConvention();
};

// Runs after each test and data row, also after a failed one, when the test's own toolbar has
// already been destroyed.
void ToolbarTest::cleanup()
{
    closeStrayWindows();
}

void ToolbarTest::windowIsAsLaidOut()
{
    Fixture f;
    Window* w = f.toolbar.window();
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillbox v1.0"));
    QCOMPARE(w->spec().icon, QStringLiteral("TOOLS.ICO"));
    QVERIFY(!w->windowIcon().isNull());
    QCOMPARE(w->spec().helpKeyword, QStringLiteral("Quillbox"));
    // The layout is written in dialog units, which grow with the font, so the expected size is
    // worked out from the window's own font.
    QCOMPARE(w->size(), dluToPixels(w->font(), QSize(223, 19)));
    QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // Nine buttons (1 to 8 and 10), two texts (9 and 12) and the image 11.
    QCOMPARE(static_cast<int>(w->spec().controls.size()), 12);
    // Nothing of the data store is touched by building or opening the toolbar.
    const QStringList before = QDir::current().entryList(QDir::Files);
    f.open();
    QCOMPARE(QDir::current().entryList(QDir::Files), before);
}

// Places are in dialog units. Buttons are 18 wide and stand 18 apart, so x runs 0, 18, 36 and on
// to 144. Numbers do not follow that order: Note Pad is 10 but stands at 126, between File at 108
// and Help at 144.
void ToolbarTest::controlsAtTheirPlaces_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("1") << 1 << 0 << 0 << "DICTNRY.ICO"
                       << "dictionary"
                       << "Project & Dictionary Data (CTRL-D)" << QKeySequence(Qt::CTRL | Qt::Key_D);
    QTest::newRow("2") << 2 << 18 << 0 << "CODEFRAG.ICO"
                       << "Code"
                       << "Code Fragments and Files (CTRL-F)" << QKeySequence(Qt::CTRL | Qt::Key_F);
    QTest::newRow("3") << 3 << 36 << 0 << "HELPID.ICO"
                       << "HelpID"
                       << "Help ID's (CTRL-H)" << QKeySequence(Qt::CTRL | Qt::Key_H);
    QTest::newRow("4") << 4 << 54 << 0 << "PROCS.ICO"
                       << "procedures"
                       << "Procedure Data (CTRL-W)" << QKeySequence(Qt::CTRL | Qt::Key_W);
    QTest::newRow("5") << 5 << 72 << 0 << "ICONS.ICO"
                       << "icon"
                       << "Icons (.ico, .bmp) (CTRL-I)" << QKeySequence(Qt::CTRL | Qt::Key_I);
    QTest::newRow("6") << 6 << 90 << 0 << "CLIPBRD.ICO"
                       << "Clipboard"
                       << "Clipboard Viewer (CTRL-C)" << QKeySequence(Qt::CTRL | Qt::Key_C);
    QTest::newRow("7") << 7 << 108 << 0 << "FILE.ICO"
                       << "File"
                       << "Windows File Manager (CTRL-M)" << QKeySequence(Qt::CTRL | Qt::Key_M);
    QTest::newRow("8") << 8 << 144 << 0 << "HELP.ICO"
                       << "help"
                       << "Help (F1)" << QKeySequence(Qt::Key_F1);
    QTest::newRow("10") << 10 << 126 << 0 << "NOTEPAD.ICO"
                        << "Note Pad"
                        << "Windows Note Pad (CTRL-N)" << QKeySequence(Qt::CTRL | Qt::Key_N);
}

void ToolbarTest::controlsAtTheirPlaces()
{
    QFETCH(int, number);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, icon);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(QKeySequence, key);
    Fixture f;
    Window* w = f.toolbar.window();
    // The specification tells what was laid out, the widget fetched below what was made of it;
    // both are compared with the row.
    const ControlSpec* s = w->controlSpec(number);
    QVERIFY(s);
    QCOMPARE(s->kind, ControlKind::Button);
    QCOMPARE(s->icon, icon);
    QCOMPARE(s->key, key);
    auto* b = w->controlAs<QToolButton>(number);
    QVERIFY(b);
    QCOMPARE(b->geometry(), dluToPixels(w->font(), QRect(x, y, 18, 18)));
    QCOMPARE(b->text(), text);
    QCOMPARE(b->accessibleName(), text);
    QCOMPARE(b->toolTip(), tip);
    QVERIFY(!b->icon().isNull());
    // The toolbar has not been opened, so isVisible() would be false. This asks whether the button
    // will show once its window does.
    QVERIFY(b->isVisibleTo(w));
}

void ToolbarTest::brandTexts()
{
    Fixture f;
    Window* w = f.toolbar.window();
    const QFont wf = w->font();
    struct Text {
        int number, x, y;
        const char* text;
    };
    for (const Text& t : {Text{9, 174, 3, "Larkspur"}, Text{12, 179, 8, "Software"}}) {
        auto* l = w->controlAs<QLabel>(t.number);
        QVERIFY(l);
        QCOMPARE(l->text(), QLatin1String(t.text));
        // At its place, or just right of the copyright image where that place lies inside it.
        const QPoint placed = dluToPixels(wf, QRect(t.x, t.y, 0, 0)).topLeft();
        // Just the x of the place is tested against this, as the y is taken from the image itself.
        // In dialog units the image covers 162 to 175: "Larkspur" at 174 falls inside and moves to
        // its right edge, while "Software" at 179 keeps its place. QRect::right() is the last
        // column inside, hence the added 1.
        const QRect image = w->control(11)->geometry();
        QCOMPARE(l->pos(),
                 QPoint(image.contains(placed.x(), image.top()) ? image.right() + 1 : placed.x(), placed.y()));
        // The size follows the text in its own font.
        QCOMPARE(l->size(), l->sizeHint());
        QVERIFY(l->width() >= QFontMetrics(l->font()).horizontalAdvance(QLatin1String(t.text)));
        QCOMPARE(l->font().pointSize(), 9);
        QVERIFY(l->font().bold() && l->font().italic());
        // QFontInfo names the font really drawn, where QFont gives back the one asked for, so a
        // substitute would be noticed.
        QCOMPARE(QFontInfo(l->font()).family(), QStringLiteral("Liberation Serif"));
        QCOMPARE(l->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }
    auto* image = w->controlAs<QLabel>(11);
    QVERIFY(image);
    QCOMPARE(image->geometry(), dluToPixels(wf, QRect(162, 3, 13, 14)));
    QVERIFY(!image->pixmap().isNull());
}

void ToolbarTest::textsNamesAndTabOrder()
{
    Fixture f;
    f.open();
    Window* w = f.toolbar.window();
    const QStringList overlaps = qbtest::textOverlaps(w);
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(u'\n')));
    QStringList heard;
    for (const auto& [control, name] : qbtest::accessibleNames(w))
        heard << QStringLiteral("%1=%2").arg(control).arg(name);
    QCOMPARE(heard, (QStringList{"1=dictionary", "2=Code", "3=HelpID", "4=procedures", "5=icon", "6=Clipboard",
                                 "7=File", "8=help", "10=Note Pad"}));
    // Left to right as the buttons stand: Note Pad before Help.
    w->control(1)->setFocus(Qt::OtherFocusReason);
    // Starts from control 1, where the focus was just put. Tab follows the places, x 108, 126,
    // 144, and so gives 7, 10, 8 rather than the numbers in order.
    QCOMPARE(qbtest::tabCycle(w), (QList<int>{1, 2, 3, 4, 5, 6, 7, 10, 8}));
}

void ToolbarTest::brandTextsReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << qbtest::darkPalette();
    QTest::newRow("Fusion dark") << qbtest::fusionDarkPalette();
}

// Drawn with the Fusion style, "Larkspur", "Software" and the copyright sign stand out from the
// toolbar under light and dark palettes.
void ToolbarTest::brandTextsReadable()
{
    QFETCH(QPalette, palette);
    const qbtest::FusionStyle fusion;
    const QPalette before = QApplication::palette();
    // The palette belongs to the whole application. The guard is declared before the toolbar and
    // so runs after it is gone, and it also runs when a check fails.
    const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
    // Set before the toolbar is built, so its texts and image are made under the palette being
    // tested.
    QApplication::setPalette(palette);
    Fixture f;
    f.open();
    const auto measured = qbtest::measuredContrast(f.toolbar.window());
    QCOMPARE(int(measured.size()), 3); // "Larkspur", "Software", the copyright sign
    for (const qbtest::Contrast& m : measured) {
        QVERIFY(m.inkPixels >= 20);
        QVERIFY2(m.ratio >= 4.5, qPrintable(QStringLiteral("control %1: %2 to 1").arg(m.control).arg(m.ratio)));
    }
}

// A row fills one of three outcomes and leaves the others empty or false. Help, button 8, has a
// test of its own, helpOpensAtTheToolbarsKeyword().
void ToolbarTest::actions_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("browse");   // the browse started, if any
    QTest::addColumn<QString>("launched"); // program|arguments, if any
    QTest::addColumn<bool>("viewer");      // the clipboard viewer opens
    const QString cwd = QDir::currentPath();
    QTest::newRow("dictionary") << 1 << QKeySequence(Qt::CTRL | Qt::Key_D) << "DICTIONARY"
                                << "" << false;
    QTest::newRow("code") << 2 << QKeySequence(Qt::CTRL | Qt::Key_F) << "BROWSEFILES"
                          << "" << false;
    QTest::newRow("help ids") << 3 << QKeySequence(Qt::CTRL | Qt::Key_H) << "HELPIDS"
                              << "" << false;
    QTest::newRow("procedures") << 4 << QKeySequence(Qt::CTRL | Qt::Key_W) << "LISTPROCEDURES"
                                << "" << false;
    QTest::newRow("icons") << 5 << QKeySequence(Qt::CTRL | Qt::Key_I) << "BROWSEICONS"
                           << "" << false;
    // The editor (QUILLBOX_EDITOR=true here) gets no file.
    QTest::newRow("note pad") << 10 << QKeySequence(Qt::CTRL | Qt::Key_N) << ""
                              << "true" << false;
    QTest::newRow("file manager") << 7 << QKeySequence(Qt::CTRL | Qt::Key_M) << ""
                                  << "xdg-open|" + cwd << false;
    QTest::newRow("clipboard") << 6 << QKeySequence(Qt::CTRL | Qt::Key_C) << ""
                               << "" << true;
}

void ToolbarTest::actions()
{
    QFETCH(int, number);
    QFETCH(QKeySequence, key);
    QFETCH(QString, browse);
    QFETCH(QString, launched);
    QFETCH(bool, viewer);
    const auto openViewers = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<ClipboardViewer*>(w) && w->isVisible() ? 1 : 0;
        return n;
    };
    const QByteArray editorBefore = qgetenv("QUILLBOX_EDITOR");
    // Set before the key is pressed, so the launch recorded is the plain program "true" and not
    // the editor of the machine.
    qputenv("QUILLBOX_EDITOR", "true");
    const auto restore = qScopeGuard([&] { qputenv("QUILLBOX_EDITOR", editorBefore); });
    // An empty column has to become an empty list; a list holding one empty string would not equal
    // a record with no entries.
    const QStringList wantBrowses = browse.isEmpty() ? QStringList() : QStringList{browse};
    const QStringList wantLaunches = launched.isEmpty() ? QStringList() : QStringList{launched};

    Fixture f;
    f.open();
    // By its key, from wherever the focus is in the toolbar.
    f.toolbar.window()->control(2)->setFocus();
    QTest::keySequence(f.toolbar.window(), key);
    QCOMPARE(f.browses, wantBrowses);
    QCOMPARE(f.launcher.started, wantLaunches);
    QCOMPARE(openViewers(), viewer ? 1 : 0);
    // The viewer opened by the key must go before the click, so that the count of 1 below belongs
    // to the click. It may also have become the active window, so the toolbar is activated again.
    closeStrayWindows();
    f.toolbar.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.toolbar.window()));
    // And by the mouse.
    QTest::mouseClick(f.toolbar.window()->control(number), Qt::LeftButton);
    // The record still holds the key press, so the click doubles it: {"HELPIDS"} becomes
    // {"HELPIDS", "HELPIDS"}, and an empty list stays empty.
    QCOMPARE(f.browses, wantBrowses + wantBrowses);
    QCOMPARE(f.launcher.started, wantLaunches + wantLaunches);
    QCOMPARE(openViewers(), viewer ? 1 : 0);
}

void ToolbarTest::notePadWithNoEditorSaysSo()
{
    const QByteArray editorBefore = qgetenv("QUILLBOX_EDITOR"), pathBefore = qgetenv("PATH");
    const auto restore = qScopeGuard([&] {
        qputenv("QUILLBOX_EDITOR", editorBefore);
        qputenv("PATH", pathBefore);
    });
    QTemporaryDir nothing; // no editor, no xdg-open, no xdg-mime
    qunsetenv("QUILLBOX_EDITOR");
    qputenv("PATH", nothing.path().toUtf8());
    qbtest::ScriptedDialogs dialogs;
    Fixture f;
    f.open();
    QTest::keyClick(f.toolbar.window(), Qt::Key_N, Qt::ControlModifier);
    QVERIFY(f.launcher.started.isEmpty());
    QCOMPARE(dialogs.notices, QStringList{"No text editor could be started.  Install one, or name it in the "
                                          "environment variable QUILLBOX_EDITOR."});
}

void ToolbarTest::notePadWithAnUnreadableEditorSaysItOnce()
{
    const QByteArray editorBefore = qgetenv("QUILLBOX_EDITOR");
    const auto restore = qScopeGuard([&] { qputenv("QUILLBOX_EDITOR", editorBefore); });
    qputenv("QUILLBOX_EDITOR", "ed 'two words");
    qbtest::ScriptedDialogs dialogs;
    Fixture f;
    f.open();
    QTest::keyClick(f.toolbar.window(), Qt::Key_N, Qt::ControlModifier);
    QVERIFY(f.launcher.started.isEmpty());
    // Exactly one: the notice about the unreadable value must not be followed by the one about no
    // editor being started. The check also makes sure constFirst() below has an entry to return.
    QCOMPARE(dialogs.notices.size(), 1);
    QVERIFY2(dialogs.notices.constFirst().startsWith(
                 QLatin1String("The environment variable QUILLBOX_EDITOR cannot be read as a command line")),
             qPrintable(dialogs.notices.constFirst()));
}

void ToolbarTest::tipNamesTheDatabaseTitleStays()
{
    Fixture f;
    f.toolbar.setDatabaseName(QStringLiteral("/home/ann/work/tallydb.sqlite"));
    Window* w = f.toolbar.window();
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillbox v1.0"));
    QCOMPARE(w->toolTip(), QStringLiteral("Database: /home/ann/work/tallydb.sqlite"));
    QCOMPARE(w->accessibleDescription(), w->toolTip());
    // Also while another window is the active one, as it mostly is.
    QVERIFY(w->testAttribute(Qt::WA_AlwaysShowToolTips));
    // Over the brand texts, which have no tip of their own, the window's shows.
    f.open();
    QWidget* brand = w->control(9);
    QVERIFY(brand);
    // A help event is made by hand and sent to the text. A label without a tip ignores it, Qt
    // passes it up to the parent, and the window answers with its own tip.
    QHelpEvent help(QEvent::ToolTip, brand->rect().center(), brand->mapToGlobal(brand->rect().center()));
    QApplication::sendEvent(brand, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), w->toolTip());
    // The tip is shared by the whole application and could still show in the next test.
    QToolTip::hideText();
}

void ToolbarTest::eachPressStartsAnotherBrowse()
{
    Fixture f;
    f.open();
    QTest::keyClick(f.toolbar.window(), Qt::Key_H, Qt::ControlModifier);
    QTest::keyClick(f.toolbar.window(), Qt::Key_H, Qt::ControlModifier);
    QCOMPARE(f.browses, (QStringList{"HELPIDS", "HELPIDS"}));
    // The toolbar itself passes no request on.
    QCOMPARE(globals().CallRequest, 0);
}

void ToolbarTest::opensWithFocusOnTheFirstButton()
{
    Fixture f;
    f.open();
    QTRY_VERIFY(f.toolbar.window()->control(1)->hasFocus());
    // Clipboard: the built-in viewer opens and the toolbar keeps the control that had the focus.
    f.toolbar.window()->control(3)->setFocus();
    // The focus was put on control 3 and not on the first, so that a toolbar which reset it on
    // activation would be caught.
    QTest::keyClick(f.toolbar.window(), Qt::Key_C, Qt::ControlModifier);
    ClipboardViewer* viewer = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* v = qobject_cast<ClipboardViewer*>(w); v && v->isVisible())
            viewer = v;
    }
    QVERIFY(viewer);
    QVERIFY(f.launcher.started.isEmpty());
    f.toolbar.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.toolbar.window()));
    QVERIFY(f.toolbar.window()->control(3)->hasFocus());
}

void ToolbarTest::firstPlaceIsTheTopOfTheScreenCentred()
{
    Fixture f;
    f.open();
    Window* w = f.toolbar.window();
    const QRect room = w->screen()->availableGeometry();
    const QRect placed = w->frameGeometry();
    QCOMPARE(placed.top(), room.top());
    // Centred, give or take the frame the desktop adds.
    QVERIFY2(std::abs(placed.center().x() - room.center().x()) <= placed.width() - w->width() + 1,
             qPrintable(QStringLiteral("%1 in %2").arg(placed.center().x()).arg(room.center().x())));
    // Clear of the middle of the screen, where windows and message boxes open.
    QVERIFY(!placed.contains(room.center()));
}

void ToolbarTest::staysOnTopWhenOwnWindowActivates()
{
    Fixture f;
    f.open();
    // Without a window manager nothing stacks windows here; what the toolbar does about it is
    // raise itself, which every widget announces with a z-order change.
    RaiseCounter raised(f.toolbar.window());
    Window other(StubbornWindow::spec());
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(f.toolbar.window()->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(f.toolbar.window()->isVisible());
    QTRY_VERIFY(raised.count > 0);
    // Each further activation of an own window raises it again; the toolbar's own does not.
    const int once = raised.count;
    f.toolbar.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.toolbar.window()));
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(raised.count > once);
    other.closeNow();
}

void ToolbarTest::helpOpensAtTheToolbarsKeyword()
{
    Fixture f;
    f.open();
    QTest::keyClick(f.toolbar.window(), Qt::Key_F1);
    // The null test comes first, as there may be no help browser yet when the try begins.
    QTRY_VERIFY(helpBrowser() && helpBrowser()->isVisible());
    QCOMPARE(shownHelpKeyword(), QStringLiteral("Quillbox"));
    QVERIFY(hasHelpSection(QStringLiteral("Quillbox")));
    QVERIFY(qbtest::helpShowsSection(QStringLiteral("Quillbox")));
    QVERIFY(helpBrowser()->toPlainText().contains(QStringLiteral("Project & Dictionary Data (CTRL-D)")));
    QVERIFY(f.browses.isEmpty());
    QVERIFY(f.launcher.started.isEmpty());
    helpBrowser()->close();
    // The button does the same.
    QTest::mouseClick(f.toolbar.window()->control(8), Qt::LeftButton);
    QTRY_VERIFY(helpBrowser() && helpBrowser()->isVisible());
    QCOMPARE(shownHelpKeyword(), QStringLiteral("Quillbox"));
}

void ToolbarTest::bringToFrontRestoresAMinimisedToolbar()
{
    Fixture f;
    f.open();
    f.toolbar.window()->showMinimized();
    QTRY_VERIFY(f.toolbar.window()->isMinimized());
    f.toolbar.bringToFront();
    QTRY_VERIFY(!f.toolbar.window()->isMinimized());
    QVERIFY(f.toolbar.window()->isVisible());
    QTRY_VERIFY(f.toolbar.window()->isActiveWindow());
}

void ToolbarTest::closingEndsTheProgramAndClosesOtherWindows()
{
    Fixture f;
    f.open();
    // A plain Window does not close on request by itself: it announces the request, and the
    // connection below turns that into closing. Without it this window would behave like a
    // StubbornWindow.
    Window browse(StubbornWindow::spec());
    // An ordinary window closes when asked.
    connect(&browse, &Window::closeRequested, &browse, &Window::closeNow);
    browse.show();
    QSignalSpy closed(&f.toolbar, &Toolbar::closed);
    f.toolbar.window()->close(); // the close box
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!browse.isVisible());
    QVERIFY(!f.toolbar.window()->isVisible());
}

void ToolbarTest::aWindowThatStaysOpenKeepsTheToolbar()
{
    Fixture f;
    f.open();
    StubbornWindow form;
    QSignalSpy asked(&form, &Window::closeRequested);
    form.show();
    QSignalSpy closed(&f.toolbar, &Toolbar::closed);
    f.toolbar.requestClose();
    QCOMPARE(asked.count(), 1);
    // Lets anything queued by the request run first; a closing that came late would otherwise be
    // missed.
    qbtest::handlePendingEvents();
    QCOMPARE(closed.count(), 0);
    QVERIFY(f.toolbar.window()->isVisible());
    // Once that window is gone, closing works.
    form.closeNow();
    f.toolbar.requestClose();
    QTRY_COMPARE(closed.count(), 1);
}

void ToolbarTest::closingWithEditsInAForm_data()
{
    QTest::addColumn<int>("answer"); // to "Do you want to save the changes to this record?"
    QTest::newRow("No: everything ends") << int(AnswerNo);
    QTest::newRow("Cancel: the form stays, the rest ends after it") << int(AnswerCancel);
}

// The toolbar closed while a browse's form holds edits, through the real windows.
void ToolbarTest::closingWithEditsInAForm()
{
    QFETCH(int, answer);
    QTemporaryDir dir;
    Station station(dir.filePath(QStringLiteral("tallydb.sqlite")).toStdString());
    // The windows reach the database through this pointer. The guard is declared after the station
    // and so clears the pointer before the station is destroyed.
    Station::setMain(&station);
    const auto restore = qScopeGuard([] { Station::setMain(nullptr); });
    qbtest::ScriptedDialogs dialogs; // before any table opens: a failure says so, and nothing waits
    // Reads the table through a Context of its own, so it gives what was stored and not what a
    // form holds. It walks by HELPKEY until next() returns something other than 0.
    const auto storedHelpIds = [&station] {
        Context c(station);
        TableUse use(c, {TableId::Helpids});
        QStringList ids;
        c.setStart(TableId::Helpids, HEL::HELPKEY);
        while (c.next(TableId::Helpids) == 0)
            ids << trimmedQ(c.field(TableId::Helpids, HEL::HELPIDS));
        return ids;
    };
    {
        Context c(station);
        // The inner block ends this use of the table before the windows open theirs.
        TableUse use(c, {TableId::Projects});
        c.set({TableId::Projects, PRJ::PROJECTNAME}, fromQString(QStringLiteral("ALPHA")));
        QCOMPARE(c.add(TableId::Projects), 0);
    }
    RecordingLauncher launcher;
    Toolbar toolbar; // opens real browse windows
    toolbar.open();
    QVERIFY(QTest::qWaitForWindowActive(toolbar.window()));
    QSignalSpy closed(&toolbar, &Toolbar::closed);
    QTest::keyClick(toolbar.window(), Qt::Key_H, Qt::ControlModifier);
    // The toolbar makes these windows itself and the test gets no pointer to them, so they are
    // found by title; null means not shown yet, which lets QTRY_VERIFY try again.
    const auto visibleWindow = [](const QString& title) -> Window* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* win = qobject_cast<Window*>(w); win && win->isVisible() && win->windowTitle() == title)
                return win;
        return nullptr;
    };
    QTRY_VERIFY(visibleWindow(QStringLiteral("Help ID List")));
    // QPointer turns null when the window is deleted, so the checks at the end can ask after
    // windows that may be gone by then.
    QPointer<Window> browse = visibleWindow(QStringLiteral("Help ID List"));
    QVERIFY(QTest::qWaitForWindowActive(browse));
    qbtest::handlePendingEvents();
    QTest::mouseClick(browse->control(4), Qt::LeftButton); // Insert
    QTRY_VERIFY(visibleWindow(QStringLiteral("Add/Edit help ID")));
    QPointer<Window> form = visibleWindow(QStringLiteral("Add/Edit help ID"));
    auto* entry = form->controlAs<QLineEdit>(1);
    entry->setFocus();
    QTest::keyClicks(entry, QStringLiteral("KEPT"));

    // Queued before the toolbar is closed, because the question comes up during the closing and
    // has to find its answer ready.
    dialogs.expectMessage(QStringLiteral("Update Cancelled"), answer,
                          QStringLiteral("Do you want to save the changes to this record?"));
    toolbar.window()->close(); // the close box
    QTRY_COMPARE(dialogs.pending(), 0);
    // Cancel brings two stages: first nothing may close, then OK saves the record and the close
    // asked for earlier carries on without a second request.
    if (answer == AnswerCancel) {
        // The edits stay, and so do their browse and the toolbar.
        qbtest::handlePendingEvents();
        QCOMPARE(closed.count(), 0);
        QVERIFY(form && form->isVisible());
        QCOMPARE(entry->text(), QStringLiteral("KEPT"));
        QVERIFY(browse && browse->isVisible());
        QVERIFY(toolbar.window()->isVisible());
        // The user saves: the form returns, and what was asked to close closes.
        QTest::mouseClick(form->control(3), Qt::LeftButton); // OK
    }
    // The browse ends once its form has returned, the program once nothing else is open.
    QTRY_VERIFY(!browse || !browse->isVisible());
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!toolbar.window()->isVisible());
    QVERIFY(!form || !form->isVisible());
    // After No the typed text must be gone, so no row is expected; after Cancel the OK button has
    // stored it.
    QCOMPARE(storedHelpIds(), answer == AnswerCancel ? QStringList{"KEPT"} : QStringList());
    // A count of 0 shows that the browse and the form have given the table back.
    QCOMPARE(station.useCount(TableId::Helpids), 0);
}

void ToolbarTest::followsTheCallingConvention()
{
    // Values other than those expected later, so that clearing on entry and the cancelled response
    // on leaving both show as changes.
    globals().CallRequest = InsertRecord;
    globals().CallResponse = RequestCompleted;
    {
        Fixture f;
        // Entry clears both values.
        QCOMPARE(globals().CallRequest, 0);
        QCOMPARE(globals().CallResponse, 0);
        f.open();
        f.toolbar.requestClose();
        // Leaving leaves its own response: cancelled.
        QTRY_COMPARE(globals().CallResponse, static_cast<int>(RequestCancelled));
    }
}

QB_TEST(ToolbarTest)
#include "tst_toolbar.moc"
