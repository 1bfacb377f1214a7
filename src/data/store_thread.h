#pragma once
// The thread that runs one station's operations on its connection, one at a time in the order they
// come: no wait of the store (another station's lock, a server that does not answer, long one-time
// work) ever holds the thread that asked. It runs while the station has a table open, and starts
// again with the next operation after that.
#include "store/keyed_table.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

namespace qb {

// An operation to run, kept alive by the caller until it has run (no allocation per operation).
class OperationRef {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, OperationRef>) explicit OperationRef(F& f)
        : object_(&f), call_([](void* o) { (*static_cast<F*>(o))(); })
    {
    }
    void operator()() const { call_(object_); }

private:
    void* object_;
    void (*call_)(void*);
};

class StoreThread {
public:
    // An operation handed to the thread, on the caller's stack for as long as it waits for it.
    struct Job {
        explicit Job(OperationRef o) : op(o) {}
        OperationRef op;
        std::atomic<bool> done{false};
        bool cancelled = false; // the rest under the thread's lock
        bool wake = false;
    };

    // `db` is the connection whose operations the thread runs; `keepRunning`, asked on the thread
    // when it has nothing to do, whether it should stay (a table is open).
    StoreThread(Database& db, std::function<bool()> keepRunning);
    ~StoreThread();
    StoreThread(const StoreThread&) = delete;
    StoreThread& operator=(const StoreThread&) = delete;

    void submit(Job& job);
    // Waits at most `microseconds` for the job; whether it has run.
    bool awaitFor(Job& job, int microseconds);
    void await(Job& job);
    // From now on the job's end wakes the GUI thread's wait; false when it has ended already.
    bool wakeOnEnd(Job& job);
    static bool finished(const Job& job) { return job.done.load(std::memory_order_acquire); }
    // The job stops as soon as it can (Database::interrupt), whether it runs now or later.
    void cancel(Job& job);

    // Long work of the job under way tells how far it has come: thousandths; -1 while it tells none.
    void reportProgress(int permille) { progress_ = permille; }
    int progress() const { return progress_; }

private:
    void loop();

    Database& db_;
    std::function<bool()> keepRunning_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Job*> queue_;
    std::atomic<int> queued_{0};
    Job* current_ = nullptr;
    std::atomic<int> progress_{-1};
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace qb
