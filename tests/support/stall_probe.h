#pragma once
// The longest time a thread's event loop (the GUI thread's, as a rule) left a posted call waiting:
// a thread of the probe's own posts a call every millisecond, one at a time, and notes how long
// each waited until it ran. Whatever holds the loop (a long step, a frozen wait) shows as a wait;
// a modal loop that still serves posted calls does not. Header only, for tests and benches.
//
//     qbtest::StallProbe probe;      // watches the thread it is made in
//     probe.start();
//     ... the work ...
//     probe.stop();
//     probe.longestMs(), probe.longestAtMs()
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace qbtest {

class StallProbe {
public:
    // Watches the event loop of the thread `context` lives in (default: the application's).
    explicit StallProbe(QObject* context = QCoreApplication::instance()) : context_(context) {}
    ~StallProbe() { stop(); }
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    void start()
    {
        stop();
        state_ = std::make_shared<State>();
        state_->begun = Clock::now();
        running_ = true;
        thread_ = std::thread([this, state = state_] {
            while (running_) {
                {
                    const std::lock_guard lock(state->mutex);
                    if (!state->waiting) {
                        state->waiting = true;
                        state->postedAt = Clock::now();
                        QMetaObject::invokeMethod(
                            context_, [state] { state->ran(Clock::now()); }, Qt::QueuedConnection);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    // Ends the watch; a call still waiting counts with the time it has waited so far.
    void stop()
    {
        if (!thread_.joinable())
            return;
        running_ = false;
        thread_.join();
        const std::lock_guard lock(state_->mutex);
        if (state_->waiting)
            state_->note(state_->postedAt, Clock::now());
        state_->waiting = false;
        state_->stopped = true;
    }

    // The longest wait, in milliseconds, and when it began (milliseconds after start()).
    double longestMs() const { return state_ ? state_->longest.load() / 1e6 : 0; }
    double longestAtMs() const { return state_ ? state_->longestAt.load() / 1e6 : 0; }

private:
    using Clock = std::chrono::steady_clock;
    struct State {
        std::mutex mutex;
        Clock::time_point begun;
        Clock::time_point postedAt;
        bool waiting = false;
        bool stopped = false;
        std::atomic<int64_t> longest{0};   // nanoseconds
        std::atomic<int64_t> longestAt{0}; // nanoseconds after the start
        void ran(Clock::time_point now)
        {
            const std::lock_guard lock(mutex);
            if (stopped)
                return;
            note(postedAt, now);
            waiting = false;
        }
        void note(Clock::time_point posted, Clock::time_point now)
        {
            const int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(now - posted).count();
            if (waited > longest) {
                longest = waited;
                longestAt = std::chrono::duration_cast<std::chrono::nanoseconds>(posted - begun).count();
            }
        }
    };

    QObject* context_;
    std::shared_ptr<State> state_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace qbtest
