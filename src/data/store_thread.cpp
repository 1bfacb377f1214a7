#include "data/store_thread.h"

#include "data/context.h"
#include "dialogs/waiting.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

namespace qb {

namespace {

using Clock = std::chrono::steady_clock;

// Most operations take microseconds: a moment's spin spares both threads a sleep and a wake-up,
// which would cost more than the operation itself.
constexpr std::chrono::microseconds Spin(50);

template <class Ready> bool spinUntil(Ready ready, std::chrono::microseconds most)
{
    const auto until = Clock::now() + most;
    while (!ready())
        if (Clock::now() >= until)
            return false;
    return true;
}

} // namespace

StoreThread::StoreThread(Database& db, std::function<bool()> keepRunning)
    : db_(db), keepRunning_(std::move(keepRunning))
{
}

StoreThread::~StoreThread()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void StoreThread::submit(Job& job)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(&job);
        ++queued_;
        if (!running_) {
            if (thread_.joinable())
                thread_.join(); // it has said it ends, and needs the lock no more
            running_ = true;
            thread_ = std::thread([this] { loop(); });
        }
    }
    work_.notify_one();
}

void StoreThread::loop()
{
    for (;;) {
        Job* job = nullptr;
        bool cancelled = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (queue_.empty() && !stop_) {
                lock.unlock();
                spinUntil([this] { return queued_.load() > 0; }, Spin);
                lock.lock();
            }
            while (queue_.empty()) {
                // With no table open the station holds no thread: the next operation starts one.
                if (stop_ || !keepRunning_()) {
                    running_ = false;
                    return;
                }
                work_.wait(lock);
            }
            job = queue_.front();
            queue_.pop_front();
            --queued_;
            current_ = job;
            cancelled = job->cancelled;
            progress_ = -1;
        }
        db_.resume();
        if (cancelled)
            db_.interrupt();
        job->op();
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            current_ = nullptr;
            wake = job->wake;
            job->done.store(true, std::memory_order_release); // the job may be gone from here on
        }
        done_.notify_all();
        if (wake)
            wakeWaiting();
    }
}

bool StoreThread::awaitFor(Job& job, int microseconds)
{
    const auto most = std::chrono::microseconds(microseconds);
    if (spinUntil([&job] { return finished(job); }, std::min(most, Spin)))
        return true;
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, most, [&job] { return finished(job); });
}

void StoreThread::await(Job& job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&job] { return finished(job); });
}

bool StoreThread::wakeOnEnd(Job& job)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished(job))
        return false;
    job.wake = true;
    return true;
}

void StoreThread::cancel(Job& job)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished(job))
        return;
    job.cancelled = true;
    if (current_ == &job)
        db_.interrupt();
}

// ---- the station's side ----

bool Station::perform(OperationRef op, const WaitWords& words, TableError& err)
{
    QCoreApplication* app = QCoreApplication::instance();
    const bool gui = app && QThread::currentThread() == app->thread();
    // Nothing starts a second wait inside the first; and what is left of a step the user cancelled
    // does not wait again (what ends it, a roll-back, still runs).
    if (gui && (waitingLocally() || (words.cancellable && waitCancelled()))) {
        refuse(waitingLocally(), err);
        return false;
    }
    StoreThread::Job job(op);
    thread_->submit(job);
    if (!gui) {
        thread_->await(job);
        return true;
    }
    if (thread_->awaitFor(job, PlainWaitMicroseconds) || !thread_->wakeOnEnd(job))
        return true;
    WaitRequest request;
    request.text = QString::fromStdString(words.text.empty() ? waitingText() : words.text);
    request.progressText = QString::fromStdString(words.progressText);
    request.finished = [&job] { return StoreThread::finished(job); };
    request.progress = [this] { return thread_->progress(); };
    if (words.cancellable)
        request.cancel = [this, &job] { thread_->cancel(job); };
    waitLocally(request);
    return true;
}

void Station::refuse(bool inWait, TableError& err) const
{
    err.set(DriverFailure);
    err.text = inWait ? "another operation of the station is under way" : "the operation was cancelled";
    // In the engine's own terms: busy, or cancelled.
    const bool server = where_.engine == Engine::Postgres;
    err.driverCode = inWait ? (server ? "55006" : "5") : (server ? "57014" : "9");
    err.fault = Fault::Busy;
}

std::string Station::waitingText() const
{
    return where_.engine == Engine::Postgres ? "Waiting for the database server..." : "Waiting for another station...";
}

bool storeBusy()
{
    return waitingLocally();
}

} // namespace qb
