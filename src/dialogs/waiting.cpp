/*
 * Keeps the GUI alive while another thread works: waitLocally() spins a nested event loop until
 * the request reports it is finished, raising depth, which the filters and the later() queue
 * consult. Steps posted through later() are parked while depth is above 0 and posted again when
 * the outermost wait ends. A press of the waiting window's Cancel sets stepCancelled, which
 * outlives the wait until endCancelledStep() clears it. The mutex guards just the queue pointer,
 * since later() may be called off the GUI thread; depth, stepCancelled and the installed window
 * are plain variables for the GUI thread.
 */
#include "dialogs/waiting.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace qb {

namespace {

WaitingWindow* installed = nullptr;
int depth = 0; // waits under way on the GUI thread
bool stepCancelled = false;
QPointer<QAbstractEventDispatcher> watchedDispatcher;

bool isInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::GestureOverride: return true;
    default: return false;
    }
}

// While a wait is under way: the user's input to any window but the waiting one is dropped, and so
// is a close request from the window system (a close box), as a modal dialog blocks them.
class InputFilter final : public QObject {
protected:
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        if (!isInput(e->type()) && !(e->type() == QEvent::Close && e->spontaneous()))
            return false;
        // With no waiting window installed this is true for whatever got past the test above, so
        // the event is swallowed. A close() the program makes itself is not spontaneous and was
        // let through.
        return !(installed && installed->takesInput(receiver));
    }
};

// A cancelled step ends with the user's next input outside a wait (a new step), or once the GUI
// thread waits for input again.
class StepEnd final : public QObject {
public:
    void watch()
    {
        QCoreApplication* app = QCoreApplication::instance();
        app->removeEventFilter(this);
        app->installEventFilter(this);
        QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(app->thread());
        // Connects once per dispatcher, so repeated cancels do not stack up connections. The
        // nested loop of a wait blocks too, hence the depth test in the slot.
        if (d && d != watchedDispatcher) {
            watchedDispatcher = d;
            QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [] {
                if (depth == 0)
                    endCancelledStep();
            });
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (depth == 0 && isInput(e->type()))
            endCancelledStep();
        // Not swallowed: the click or key that ends the cancelled step still reaches its window.
        return false;
    }
};

StepEnd& stepEnd()
{
    static StepEnd s;
    return s;
}

class LaterEvent final : public QEvent {
public:
    LaterEvent(QObject* context, std::function<void()> work)
        : QEvent(type()), context_(context), hasContext_(context != nullptr), work_(std::move(work))
    {
    }
    // Hides QEvent::type() within this class, so the constructor passes on the number registered
    // once for the whole program.
    static QEvent::Type type()
    {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    QPointer<QObject> context_;
    // Tells a step posted without a context, which must run, from one whose context has been
    // destroyed: context_ is null in both cases.
    bool hasContext_;
    std::function<void()> work_;
};

// Where later() posts: it runs each step, or while a wait is under way keeps it for afterwards.
class LaterQueue final : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != LaterEvent::type())
            return QObject::event(e);
        auto* step = static_cast<LaterEvent*>(e);
        if (step->hasContext_ && !step->context_)
            return true;
        if (depth > 0) {
            held_.emplace_back(step->context_, step->hasContext_, std::move(step->work_));
            return true;
        }
        step->work_();
        return true;
    }
    // After the wait: in the order they came.
    void release()
    {
        // Posted rather than called, so the steps run after waitLocally() has returned to its
        // caller; should a new wait begin first, event() holds them again.
        for (auto& [context, hasContext, work] : held_)
            if (!hasContext || context)
                QCoreApplication::postEvent(this, new LaterEvent(context, std::move(work)));
        held_.clear();
    }

private:
    std::vector<std::tuple<QPointer<QObject>, bool, std::function<void()>>> held_;
};

std::mutex queueMutex;
QPointer<LaterQueue> laterQueue; // one per application object, its child

LaterQueue* queue()
{
    QCoreApplication* app = QCoreApplication::instance();
    const std::lock_guard<std::mutex> lock(queueMutex);
    if (!laterQueue) {
        auto* q = new LaterQueue;
        // Made in whichever thread calls first, so it moves to the application's thread before
        // getting its parent: Qt refuses a parent living in another thread.
        q->moveToThread(app->thread());
        q->setParent(app);
        laterQueue = q;
    }
    return laterQueue;
}

} // namespace

void setWaitingWindow(WaitingWindow* window)
{
    installed = window;
}

WaitingWindow* waitingWindow()
{
    return installed;
}

bool waitingLocally()
{
    return depth > 0;
}

bool waitCancelled()
{
    return stepCancelled;
}

void endCancelledStep()
{
    if (!std::exchange(stepCancelled, false))
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(&stepEnd());
}

void wakeWaiting()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(app->thread()))
            d->wakeUp();
}

void waitLocally(const WaitRequest& request)
{
    if (request.finished())
        return;
    QCoreApplication* app = QCoreApplication::instance();
    InputFilter filter;
    if (depth++ == 0)
        app->installEventFilter(&filter);
    WaitingWindow* shownWindow = nullptr;
    int shownProgress = -1;
    auto tellProgress = [&] {
        const int p = request.progress ? request.progress() : -1;
        // Starting from -1, reports of -1, 0, 0, 250 give showProgress(0) and showProgress(250).
        if (shownWindow && p >= 0 && p != shownProgress) {
            shownProgress = p;
            shownWindow->showProgress(p);
        }
    };
    // The window's Cancel also ends the step it belongs to.
    WaitRequest offered = request;
    // Captures request by reference, so the window may use this Cancel just while the wait lasts.
    if (request.cancel)
        offered.cancel = [&request] {
            if (!std::exchange(stepCancelled, true))
                stepEnd().watch();
            request.cancel();
        };
    QTimer appear;
    appear.setSingleShot(true);
    appear.setTimerType(Qt::PreciseTimer); // a coarse one may come a twentieth early
    QObject::connect(&appear, &QTimer::timeout, [&] {
        if ((shownWindow = installed))
            shownWindow->show(offered);
        tellProgress();
    });
    appear.start(installed ? installed->appearsAfterMs() : WaitingWindowDelayMs);
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, tellProgress);
    if (request.progress)
        progress.start(50);
    // Without a progress timer nothing here wakes the loop regularly, so the working thread must
    // call wakeWaiting() after finished() can see its result.
    while (!request.finished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A window swapped out during the wait may be gone by now, so it is left alone.
    if (shownWindow && shownWindow == installed)
        shownWindow->hide();
    if (--depth == 0) {
        app->removeEventFilter(&filter);
        queue()->release();
    }
}

void later(QObject* context, std::function<void()> work)
{
    // No event loop to post to: the work runs at once, in the calling thread, whatever the
    // context.
    if (!QCoreApplication::instance()) {
        work();
        return;
    }
    QCoreApplication::postEvent(queue(), new LaterEvent(context, std::move(work)));
}

} // namespace qb
