/*
 * Lets the browse tests act like a user on real windows over a database under /tmp. Db makes its
 * station the main one and fills tables through contexts of its own; Browse opens a window and
 * waits, within limits, until it is ready and its viewer has loaded. The free functions then send
 * clicks, keys and drops to a list or read its rows back. Those that send clicks and keys settle
 * afterwards, so a test can compare straight after the call.
 */
#include "windows_fixture.h"

#include "data/context.h"
#include "data/globals.h"
#include "store/text_qstring.h"
#include "support/pending_events.h"
#include "ui/paged_list.h"
#include "ui/progress_window.h"
#include "viewer/text_viewer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

namespace wintest {

using namespace qb;

Db::Db() : dir_(QStringLiteral("/tmp/qbw-XXXXXX"))
{
    station_ = std::make_unique<Station>(dir_.filePath(QStringLiteral("tallydb.sqlite")).toStdString());
    Station::setMain(station_.get());
}

Db::~Db()
{
    // The destructor body runs before the members are destroyed, so the main station pointer is
    // cleared while station_ still exists.
    Station::setMain(nullptr);
}

QString Db::writeFile(const QString& name, const QStringList& lines)
{
    const QString path = dir_.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        for (const QString& line : lines)
            f.write((line + QLatin1Char('\n')).toUtf8());
    // The path is returned even when the file could not be opened, so a failure shows only when
    // something reads the file.
    return path;
}

bool Db::add(TableId table, const std::map<int, QString>& fields, const QString& memo)
{
    Context ctx(*station_);
    TableUse use(ctx, {table});
    // The buffer is cleared before the values are set, so fields missing from the map do not keep
    // earlier contents.
    ctx.clear(table);
    for (const auto& [field, value] : fields)
        ctx.set({table, field}, fromQString(value));
    if (!memo.isEmpty())
        ctx.memo() = fitted(fromQString(memo), tableDef(table).memoWidth);
    return ctx.add(table) == 0;
}

bool Db::addProject(const QString& name, const QString& dictionary)
{
    return add(TableId::Projects, {{PRJ::PROJECTNAME, name}, {PRJ::DICTIONARY, dictionary}});
}

// Walks the table in the order of the key until next returns anything but 0. Each record becomes
// its trimmed fields joined by bars, followed by the memo where the table has one, so an empty
// last part leaves a trailing bar, as in Main|First|.
QStringList Db::records(TableId table, int key)
{
    Context ctx(*station_);
    TableUse use(ctx, {table});
    QStringList out;
    ctx.setStart(table, key);
    while (ctx.next(table) == 0) {
        QStringList fields;
        for (const Text& f : ctx.rec(table).fields)
            fields << trimmedQ(f);
        if (!tableDef(table).memoName.empty())
            fields << trimmedQ(ctx.memo());
        out << fields.join(QLatin1Char('|'));
    }
    return out;
}

// The results of the waits are dropped, so a window that failed to open shows only in ready(),
// which a test has to check before using the lists.
Browse::Browse(BrowseSpec spec) : w_(openBrowse(std::move(spec)))
{
    if (window())
        (void)QTest::qWaitForWindowActive(window());
    (void)QTest::qWaitFor([this] { return ready(); }, 3000);
    settle();
    // A viewer may have read its file under a progress window meanwhile.
    (void)QTest::qWaitFor(
        [this] {
            TextViewer* v = w_ ? viewerOf(*w_) : nullptr;
            return !v || !v->isLoading();
        },
        3000);
    (void)activate();
}

bool Browse::activate() const
{
    if (!window())
        return false;
    if (QApplication::activeWindow() != window())
        window()->activateWindow();
    const bool ok = QTest::qWaitForWindowActive(window());
    settle();
    return ok;
}

Browse::~Browse()
{
    if (!w_)
        return;
    // The wait ends when the guarded pointer turns null, so the window is gone before a Db
    // declared earlier is destroyed.
    w_->close();
    (void)QTest::qWaitFor([this] { return w_.isNull(); }, 3000);
}

bool Browse::ready() const
{
    return w_ && w_->windowReady() && window() && window()->isVisible();
}

void resetGlobals()
{
    globals().CallRequest = NoRequest;
    globals().CallResponse = NoResponse;
    globals().SelectedProject = Text(20, U' ');
}

QStringList rows(const PagedList* list, int column)
{
    QStringList out;
    for (int r = 1; r <= list->rowCount(); ++r)
        out << list->cell(r, column).trimmed();
    return out;
}

QString highlightedCell(const PagedList* list, int column)
{
    const int h = list->highlighted();
    return h ? list->cell(h, column).trimmed() : QString();
}

void settle()
{
    qbtest::handlePendingEvents();
}

void clickRow(PagedList* list, int row)
{
    // Rows count from 1 here and from 0 in the model, so row 2 clicks model index 1.
    QAbstractItemView* view = list->view();
    const QRect r = view->visualRect(view->model()->index(row - 1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    settle();
}

void key(PagedList* list, Qt::Key k, Qt::KeyboardModifiers mods)
{
    list->view()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list->view(), k, mods);
    settle();
}

void typeIn(PagedList* list, const QString& text)
{
    list->view()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(list->view(), text);
    settle();
}

void press(Window* window, int button)
{
    auto* b = window->control(button);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
    settle();
}

void releaseThumb(PagedList* list, int position)
{
    // Moving the slider between down and up imitates a drag; letting go makes the scroll bar emit
    // sliderReleased.
    QScrollBar* bar = list->thumbBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(position);
    bar->setSliderDown(false);
    settle();
}

bool dropOn(PagedList* list, const QList<QUrl>& urls)
{
    QWidget* viewport = list->view()->viewport();
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = viewport->rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    // A refused enter ends the drag, as Qt then delivers no drop to the widget.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(at), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    settle();
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

static Window* visibleWindow(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            if (auto* win = qobject_cast<Window*>(w))
                return win;
    return nullptr;
}

Window* waitForWindow(const QString& title, int timeoutMs)
{
    Window* found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = visibleWindow(title)) != nullptr; }, timeoutMs);
    if (found)
        settle();
    return found;
}

bool noWindowTitled(const QString& title)
{
    settle();
    // Looks once after settling, with no timeout, so a window that would close later still counts
    // as open.
    return visibleWindow(title) == nullptr;
}

} // namespace wintest
