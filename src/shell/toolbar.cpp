/*
 * Builds the toolbar window, turns its buttons into browses and outside programs, and runs the
 * program's orderly close. A control's number links its entry in toolbarSpec, the click connection
 * made in the constructor and the case in press. requestClose asks the other windows to close;
 * while some stay, eventFilter notices each one going and queues finishWhenAlone, until finish
 * closes the toolbar and emits closed. The flags closing_, checkQueued_ and finished_ keep this
 * sequence from running twice. The same filter reports the first paint through shown.
 */
#include "shell/toolbar.h"

#include "data/globals.h"
#include "desktop/launcher.h"
#include "dialogs/dialogs.h"
#include "ui/help.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace qb {

namespace {

// Identities, not positions: NotePadButton is 10 but stands at x = 126, between the file manager
// at 108 and help at 144.
enum ToolbarControl {
    DictionaryButton = 1,
    FilesButton = 2,
    HelpIdsButton = 3,
    ProceduresButton = 4,
    IconsButton = 5,
    ClipboardButton = 6,
    FileManagerButton = 7,
    HelpButton = 8,
    LarkspurText = 9,
    NotePadButton = 10,
    CopyrightImage = 11,
    SoftwareText = 12,
};

ControlSpec toolButton(int number, int x, const char* icon, const char* text, const char* tip, QKeySequence key)
{
    ControlSpec c = layout::button(number, x, 0, 18, 18, QLatin1String(text), QLatin1String(icon), key);
    c.tip = QLatin1String(tip);
    return c;
}

ControlSpec brandText(int number, int x, int y, const char* text)
{
    ControlSpec c = layout::text(number, ControlKind::Prompt, x, y, QLatin1String(text),
                                 FontSpec{QStringLiteral("Times New Roman"), 9, true, true, false}, Qt::blue);
    c.fitGroup = 1; // "Larkspur" over "Software": one name, one size
    return c;
}

} // namespace

WindowSpec toolbarSpec()
{
    WindowSpec s;
    s.name = QStringLiteral("MAIN1$TOOLBAR");
    s.title = QStringLiteral("Quillbox v1.0");
    s.icon = QStringLiteral("TOOLS.ICO");
    s.helpKeyword = QStringLiteral("Quillbox");
    s.w = 223;
    s.h = 19;
    ControlSpec copyright = layout::image(CopyrightImage, 162, 3, QStringLiteral("COPYRGT.ICO"));
    copyright.w = 13;
    copyright.h = 14;
    copyright.color = QColor(0x1a, 0x2a, 0x8a); // the sign's navy, kept readable on a dark toolbar
    s.controls = {
        toolButton(DictionaryButton, 0, "DICTNRY.ICO", "dictionary", "Project & Dictionary Data (CTRL-D)",
                   QKeySequence(Qt::CTRL | Qt::Key_D)),
        toolButton(FilesButton, 18, "CODEFRAG.ICO", "Code", "Code Fragments and Files (CTRL-F)",
                   QKeySequence(Qt::CTRL | Qt::Key_F)),
        toolButton(HelpIdsButton, 36, "HELPID.ICO", "HelpID", "Help ID's (CTRL-H)", QKeySequence(Qt::CTRL | Qt::Key_H)),
        toolButton(ProceduresButton, 54, "PROCS.ICO", "procedures", "Procedure Data (CTRL-W)",
                   QKeySequence(Qt::CTRL | Qt::Key_W)),
        toolButton(IconsButton, 72, "ICONS.ICO", "icon", "Icons (.ico, .bmp) (CTRL-I)",
                   QKeySequence(Qt::CTRL | Qt::Key_I)),
        toolButton(ClipboardButton, 90, "CLIPBRD.ICO", "Clipboard", "Clipboard Viewer (CTRL-C)",
                   QKeySequence(Qt::CTRL | Qt::Key_C)),
        toolButton(FileManagerButton, 108, "FILE.ICO", "File", "Windows File Manager (CTRL-M)",
                   QKeySequence(Qt::CTRL | Qt::Key_M)),
        toolButton(HelpButton, 144, "HELP.ICO", "help", "Help (F1)", QKeySequence(Qt::Key_F1)),
        brandText(LarkspurText, 174, 3, "Larkspur"),
        toolButton(NotePadButton, 126, "NOTEPAD.ICO", "Note Pad", "Windows Note Pad (CTRL-N)",
                   QKeySequence(Qt::CTRL | Qt::Key_N)),
        copyright,
        brandText(SoftwareText, 179, 8, "Software"),
    };
    return s;
}

Toolbar::Toolbar(BrowseStarter startBrowse, QObject* parent)
    : QObject(parent), startBrowse_(std::move(startBrowse)), window_(std::make_unique<Window>(toolbarSpec()))
{
    // Kept for leaveProcedure, which gets it back in finish.
    response_ = enterProcedure().response;
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The toolbar is seldom the active window: its tips show all the same.
    window_->setAttribute(Qt::WA_AlwaysShowToolTips);
    // Enough to see the window's first paint; the filter over the whole application is added only
    // once closing starts.
    window_->installEventFilter(this);
    for (const ControlSpec& c : window_->spec().controls) {
        // Controls that are not buttons are passed over. The number is copied into the handler,
        // which runs long after this loop.
        if (auto* b = window_->controlAs<QAbstractButton>(c.number))
            connect(b, &QAbstractButton::clicked, this, [this, n = c.number] { press(n); });
    }
    connect(window_.get(), &Window::closeRequested, this, &Toolbar::requestClose);
    // Activating one of our own windows must not push the toolbar below it.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
        // w is null when no window of this program has the focus any more; the toolbar is then
        // left where it is.
        if (w && window_->isVisible() && w != window_->windowHandle())
            keepOnTop();
    });
}

Toolbar::~Toolbar() = default;

void Toolbar::setDatabaseName(const QString& shown)
{
    const QString tip = QStringLiteral("Database: %1").arg(shown);
    window_->setToolTip(tip);
    // Screen readers get the same text as the tip.
    window_->setAccessibleDescription(tip);
}

void Toolbar::open()
{
    // First place: the top of the screen, centred, above the middle where windows and message
    // boxes open.
    if (const QScreen* screen = window_->screen()) {
        // The available area leaves out desktop panels where the platform reports them. On one
        // from 0 to 1919, a window 300 wide goes to 959 - 150 = 809.
        const QRect room = screen->availableGeometry();
        window_->move(room.center().x() - window_->width() / 2, room.top());
    }
    window_->show();
    keepOnTop();
    window_->activateWindow();
    if (QWidget* first = window_->control(DictionaryButton))
        first->setFocus(Qt::OtherFocusReason);
}

// Raises without activating: it runs when another of our windows gains the focus, and activating
// here would take that focus away again.
void Toolbar::keepOnTop()
{
    if (!(window_->windowFlags() & Qt::WindowStaysOnTopHint)) {
        window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Qt hides a window whose flags are changed, so it has to be shown again.
        window_->show();
    }
    window_->raise();
}

void Toolbar::bringToFront()
{
    if (window_->isMinimized())
        window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void Toolbar::press(int number)
{
    switch (number) {
    case DictionaryButton: startBrowse_(BrowseKind::Dictionary); break;
    case FilesButton: startBrowse_(BrowseKind::Files); break;
    case HelpIdsButton: startBrowse_(BrowseKind::HelpIds); break;
    case ProceduresButton: startBrowse_(BrowseKind::Procedures); break;
    case IconsButton: startBrowse_(BrowseKind::Icons); break;
    case ClipboardButton: startClipboardViewer(); break;
    case FileManagerButton: startFileManager(); break;
    // Should the answer come after the window has been destroyed, the QPointer gives null rather
    // than a dangling pointer.
    case NotePadButton:
        // A QUILLBOX_EDITOR that cannot be read has been told about already.
        openTextEditor({}, [window = QPointer<Window>(window_.get())](EditorStart result) {
            if (result != EditorStart::NoEditor)
                return;
            DialogOwner over(window.data());
            dialogs().notice(QStringLiteral("Note Pad"),
                             QStringLiteral("No text editor could be started.  Install one, or name it in the "
                                            "environment variable QUILLBOX_EDITOR."));
        });
        break;
    case HelpButton: showHelp(window_->spec().helpKeyword); return;
    default: return;
    }
    // Other failures to start are not reported; the toolbar stays as it was.
    window_->update();
}

QList<QWidget*> Toolbar::otherWindows() const
{
    // Minimised windows are counted, as Qt still calls them visible; hidden ones are not. The list
    // says nothing about which window lies on top.
    QList<QWidget*> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        // Tips and popups are not windows the user would keep.
        if (w != window_.get() && w->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            open << w;
    }
    return open;
}

void Toolbar::requestClose()
{
    if (finished_)
        return;
    // Every other window gets its own close request first. One that stays open (a form with
    // changes the user keeps) keeps the program running until it has gone too.
    if (!closing_) {
        // Not taken back when the user keeps a form open: the program still ends when the last
        // window goes. A repeated request asks the remaining windows again but does not install
        // the filter a second time.
        closing_ = true;
        qApp->installEventFilter(this);
    }
    // Closing one window may destroy others, such as its own dialogs, so each is watched by a
    // QPointer and tested before use.
    QList<QPointer<QWidget>> others;
    for (QWidget* w : otherWindows())
        others << w;
    for (const QPointer<QWidget>& w : others)
        if (w)
            w->close();
    // Called directly because with no other window open there is no Hide event to set off the
    // check.
    finishWhenAlone();
    // What stays open is what the user still has to answer.
    if (const QList<QWidget*> rest = otherWindows(); !finished_ && !rest.isEmpty())
        rest.constFirst()->raise();
}

void Toolbar::finishWhenAlone()
{
    // Runs from the queued timer and from requestClose. A timer still pending after a direct call
    // finds finished_ set, or merely looks again.
    checkQueued_ = false;
    if (!finished_ && otherWindows().isEmpty())
        finish();
}

void Toolbar::finish()
{
    if (finished_)
        return;
    // Set before the window closes, so that the events this causes neither queue another check nor
    // lead back here.
    finished_ = true;
    qApp->removeEventFilter(this);
    window_->closeNow();
    leaveProcedure(response_);
    // Last, because receivers end the program on it: the window is closed and the procedure left
    // by then.
    emit closed();
}

bool Toolbar::eventFilter(QObject* watched, QEvent* event)
{
    // While closing, each window that goes may have been the last one.
    if (closing_ && !finished_ && !checkQueued_ && watched->isWidgetType() &&
        (event->type() == QEvent::Hide || event->type() == QEvent::Destroy) &&
        (static_cast<QWidget*>(watched)->windowType() == Qt::Window ||
         static_cast<QWidget*>(watched)->windowType() == Qt::Dialog)) {
        // Several windows going in the same turn share one check, and the zero timer puts it off
        // until the current event has been dealt with. A widget being destroyed is therefore not
        // examined halfway through.
        checkQueued_ = true;
        QTimer::singleShot(0, this, &Toolbar::finishWhenAlone);
    }
    if (watched == window_.get() && !shownOnce_ && event->type() == QEvent::Paint && window_->isVisible()) {
        // Set before the signal goes out, so that a paint brought about by a receiver cannot send
        // it again.
        shownOnce_ = true;
        emit shown();
    }
    // The filter only watches: the event goes on to its receiver.
    return QObject::eventFilter(watched, event);
}

} // namespace qb
