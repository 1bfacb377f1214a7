#pragma once
// Waiting on the GUI thread for work that runs on another thread (a store operation) without
// freezing the program. The wait is a local loop that paints and moves the windows, runs timers
// and serves sockets (a second start of the program is answered), but takes no input: what the
// user types or clicks meanwhile is dropped, never replayed afterwards, and the program's windows
// are blocked as a modal dialog blocks them. The program's own queued steps (later()) are held
// back until the wait has ended, so that nothing the program does starts inside it. After a
// moment a waiting window appears; the widget layer supplies it (ui/waiting_window.h), tests
// install their own.
#include <QString>

#include <functional>

class QObject;

namespace qb {

// How long a wait runs before its window appears.
inline constexpr int WaitingWindowDelayMs = 300;

struct WaitRequest {
    QString text;         // what is waited for: "Waiting for another station..."
    QString progressText; // shown instead, with a bar, once the work tells its progress
    std::function<bool()> finished;
    std::function<int()> progress; // thousandths done; below 0 while the work tells none
    std::function<void()> cancel;  // what Cancel does; empty: no Cancel (work that must finish)
};

class WaitingWindow {
public:
    virtual ~WaitingWindow() = default;
    // Shows the window for `request` over the window that waits; its Cancel calls request.cancel.
    virtual void show(const WaitRequest& request) = 0;
    // The work has told its progress (thousandths): the window shows the progress text and a bar.
    virtual void showProgress(int permille) = 0;
    virtual void hide() = 0;
    // Whether an event for `receiver` is the user's input to the waiting window itself.
    virtual bool takesInput(const QObject* receiver) const = 0;
    // How long a wait runs before the window is shown.
    virtual int appearsAfterMs() const { return WaitingWindowDelayMs; }
};

// The waiting window in use (not owned); nullptr: none is shown, the wait goes on all the same.
void setWaitingWindow(WaitingWindow* window);
WaitingWindow* waitingWindow();

// Serves the GUI thread's events until request.finished() answers true; the thread doing the work
// calls wakeWaiting() once it has finished. A wait begun inside another is the caller's fault:
// callers ask waitingLocally() first.
void waitLocally(const WaitRequest& request);
// Whether a wait is under way on the GUI thread: a timer-driven step that needs the store skips.
bool waitingLocally();
// Whether the user cancelled a wait of the step now running (a save, a list's fill): the rest of
// the step is refused instead of waiting again, until the user is told something (any dialog) or
// the GUI thread goes back to waiting for input.
bool waitCancelled();
void endCancelledStep();
// From any thread: the wait on the GUI thread looks at its request again.
void wakeWaiting();

// Work that ends within this long is waited for without the loop: most store operations take
// microseconds, and a loop entered for each would cost more than the operation and let other
// windows' events in between the steps of every one. A quarter of a frame; the rest is the loop's.
inline constexpr int PlainWaitMicroseconds = 4000;

// Runs `work` on the GUI thread after the current event, as a queued call would, unless `context`
// has gone by then; while a wait is under way it runs once the wait has ended.
void later(QObject* context, std::function<void()> work);

} // namespace qb
