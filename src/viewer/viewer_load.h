#pragma once
// Reading a viewed file's lines on a thread of its own. The index grows there, a step at a time,
// while the GUI thread shows the lines of the steps it has taken: it is told of each step and takes
// the latest when it comes to it, so neither waits for the other.
#include "textfile/line_index.h"
#include "textfile/text_file.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qb {

// A viewed file and the index of its lines, shared by the viewer, the reading and any print of it.
// What was read of it (`part`) belongs to the GUI thread.
struct ViewerSource {
    std::unique_ptr<TextFile> file;
    LineIndex index;
    IndexedPart part;
};

class FileLoad {
public:
    // How far one step reads: at least `minimum` bytes, then on until `bytes` have been read or,
    // when `milliseconds` is above 0, that long has passed. With `milliseconds` 0 the reading waits
    // after each step until it has been taken: every step is seen, on any machine.
    struct Budget {
        int64_t bytes = INT64_MAX;
        int milliseconds = 10;
        int64_t minimum = 20000;
    };
    enum class End {
        Running,
        Ended,       // the end of the file, or a read that failed there
        OutOfMemory, // the index would take more than the limit
        Rewritten,   // the file was written anew while it was read: its lines may be mixed
    };
    struct Step {
        int64_t lines = 0;
        int64_t position = 0; // bytes gone by
        End end = End::Running;
    };

    // Starts reading `source` from where its file stands. `told` runs on the reading's thread when a
    // step is ready and not taken yet; it only posts to the GUI thread.
    static std::shared_ptr<FileLoad> start(std::shared_ptr<ViewerSource> source, Budget budget, int64_t memoryLimit,
                                           std::function<void()> told);
    FileLoad(std::shared_ptr<ViewerSource> source, Budget budget, int64_t memoryLimit, std::function<void()> told);
    // A reading thread made ready ahead of the first load (a viewer is made just before it loads).
    static void prepare();

    // The GUI thread. The latest step; a reading that waits for it goes on.
    Step take();
    // Stops after the step under way until resume().
    void pause();
    void resume();
    // Ends at its next look; nothing is told any more once this returns.
    void stop();
    // Bytes gone by, as the reading has them (any thread).
    int64_t position() const { return position_.load(std::memory_order_relaxed); }

private:
    void run();
    void publish(const Step& step);
    bool halted(); // stopped, or waits while paused; true when stopped

    std::shared_ptr<ViewerSource> source_;
    Budget budget_;
    int64_t memoryLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> told_; // cleared by stop()
    Step step_;
    bool ready_ = false;    // a step is published and not taken
    bool notified_ = false; // told of it, not taken since
    bool paused_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> pauseAsked_{false};
    std::atomic<int64_t> position_{0};
};

} // namespace qb
