/*
 * Indexes a file's lines on a pool thread in steps of limited size and publishes the totals after
 * each. start() queues run(), which waits while paused, reads until a limit is met, publishes, and
 * repeats until stopped or until a step ends in something other than Running. publish() calls back
 * once and then stays silent until take(), so a slow taker gets the latest step rather than a
 * backlog. One mutex guards the step and the flags; the atomic flags let the reading loop notice a
 * stop or pause without locking.
 */
#include "viewer/viewer_load.h"

#include <QThreadPool>

#include <chrono>
#include <cstdlib>
#include <new>

namespace qb {

namespace {

// Threads for the readings: as many as there are viewers loading, none kept idle for long. The
// pool waits for its readings when the program ends.
QThreadPool& readingThreads()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(256);
        pool.setExpiryTimeout(1000);
        return true;
    }();
    (void)configured;
    return pool;
}

// Bytes indexed between two looks at the flags and the clock.
constexpr int64_t Slice = int64_t(256) << 10;
constexpr size_t ReadAhead = TextFile::ReadBlock;

} // namespace

std::shared_ptr<FileLoad> FileLoad::start(std::shared_ptr<ViewerSource> source, Budget budget, int64_t memoryLimit,
                                          std::function<void()> told)
{
    auto load = std::make_shared<FileLoad>(std::move(source), budget, memoryLimit, std::move(told));
    // The lambda's own reference keeps the load and its source alive until run() returns, even if
    // the caller drops its pointer.
    readingThreads().start([load] { load->run(); });
    return load;
}

void FileLoad::prepare()
{
    QThreadPool& pool = readingThreads();
    // The thread's own memory comes with its first allocation: made here, not in the first load.
    if (pool.activeThreadCount() == 0)
        pool.start([] {
            // The volatile pointer keeps the compiler from removing a malloc and free whose block
            // is never used.
            char* volatile block = static_cast<char*>(std::malloc(ReadAhead));
            std::free(block);
        });
}

FileLoad::FileLoad(std::shared_ptr<ViewerSource> source, Budget budget, int64_t memoryLimit, std::function<void()> told)
    : source_(std::move(source)), budget_(budget), memoryLimit_(memoryLimit), told_(std::move(told))
{
    position_ = source_->file->position();
}

FileLoad::Step FileLoad::take()
{
    const std::lock_guard lock(mutex_);
    // Clearing notified_ lets the next step call back, and clearing ready_ releases a reading that
    // waits to be taken. Before the first step is published this returns the default: no lines,
    // Running.
    ready_ = notified_ = false;
    wake_.notify_all();
    return step_;
}

void FileLoad::pause()
{
    const std::lock_guard lock(mutex_);
    paused_ = true;
    // halted() waits on paused_ under the mutex; the reading loop looks at the atomic pauseAsked_
    // and cuts its step short once the minimum is read.
    pauseAsked_ = true;
}

void FileLoad::resume()
{
    const std::lock_guard lock(mutex_);
    paused_ = false;
    pauseAsked_ = false;
    wake_.notify_all();
}

void FileLoad::stop()
{
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    // publish() calls told_ under this same mutex, so a callback under way finishes before stop()
    // returns and none can follow.
    told_ = nullptr;
    wake_.notify_all();
}

void FileLoad::publish(const Step& step)
{
    const std::lock_guard lock(mutex_);
    step_ = step;
    ready_ = true;
    if (!notified_ && told_) {
        notified_ = true;
        // The mutex is held here and is not recursive: the callback must not call take(), pause(),
        // resume() or stop() itself.
        told_();
    }
}

bool FileLoad::halted()
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopped_ || !paused_; });
    return stopped_;
}

void FileLoad::run()
{
    using Clock = std::chrono::steady_clock;
    TextFile& file = *source_->file;
    LineIndex& index = source_->index;
    const bool waitsForTaking = budget_.milliseconds <= 0;
    // At least 1, so that a step asked to pause before it has read anything still tries to read
    // instead of publishing no progress.
    const int64_t minimum = std::max<int64_t>(budget_.minimum, 1);
    for (bool first = true;; first = false) {
        if (halted())
            return;
        // One step. The first is no more than the minimum: the rows at the top come at once.
        const int64_t from = file.position();
        const auto begun = Clock::now();
        bool more = true;
        Step step;
        try {
            for (;;) {
                const int64_t done = file.position() - from;
                if (done >= budget_.bytes || (!waitsForTaking && done >= minimum && first))
                    break;
                if (!waitsForTaking && done >= minimum &&
                    Clock::now() - begun >= std::chrono::milliseconds(budget_.milliseconds))
                    break;
                if (stopped_ || (pauseAsked_ && done >= minimum))
                    break;
                // With the default budget the first step asks for 20000 bytes and ends there;
                // later steps go on in slices of 262144 bytes until 10 ms have passed.
                const int64_t want = done < minimum ? minimum - done : Slice;
                more = file.indexLines(index, std::min(budget_.bytes - done, want));
                position_.store(file.position(), std::memory_order_relaxed);
                // Looked at after a slice, so the index can pass the limit by what one slice adds.
                // The step is still published with the lines counted so far.
                if (index.memoryBytes() > memoryLimit_) {
                    step.end = End::OutOfMemory;
                    break;
                }
                if (!more)
                    break;
            }
        } catch (const std::bad_alloc&) {
            step.end = End::OutOfMemory;
        }
        if (stopped_)
            return;
        step.lines = index.count();
        step.position = file.position();
        if (step.end == End::Running && !more)
            step.end = file.rewrittenWhileRead() ? End::Rewritten : End::Ended;
        publish(step);
        if (step.end != End::Running)
            return;
        if (waitsForTaking) {
            std::unique_lock lock(mutex_);
            // A stop wakes this wait as well, and halted() then ends the loop.
            wake_.wait(lock, [this] { return stopped_ || !ready_; });
        }
    }
}

} // namespace qb
