#pragma once
// Where each line of a text file lies, in little more than one byte a line for short lines: every
// line's length (its line end included) in 7-bit groups, and the absolute start of every 64th line,
// so that any line is found by adding at most 63 lengths. A line of L bytes takes one byte for
// L < 128, two for L < 16384 and never more than eight for any file a disk can hold.
//
// One thread appends while others read the lines it has published: storage grows by fixed chunks
// whose places never move, and a line below count() is never written again.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace qb {

struct LineSpan {
    int64_t start = 0; // offset of the line's first byte in the file
    int64_t bytes = 0; // the line's bytes, its line end included
};

class LineIndex {
public:
    static constexpr int64_t BlockLines = 64;

    LineIndex() = default;
    LineIndex(const LineIndex&) = delete;
    LineIndex& operator=(const LineIndex&) = delete;

    // The appending thread. Where the first line starts (after a byte-order mark); only before
    // the first line.
    void setStart(int64_t offset);
    // The next line, `bytes` long; readers see it once append() returns. Throws std::bad_alloc
    // when no memory is left for it.
    void append(int64_t bytes)
    {
        if (written_ % BlockLines == 0)
            startBlock();
        uint8_t* p = lengthsAt_;
        auto v = static_cast<uint64_t>(bytes);
        while (v >= 0x80) {
            *p++ = static_cast<uint8_t>(v | 0x80);
            v >>= 7;
        }
        *p++ = static_cast<uint8_t>(v);
        lengthsAt_ = p;
        writtenEnd_ += bytes;
        ++written_;
        // The line's bytes and places are written before its count is seen.
        end_.store(writtenEnd_, std::memory_order_release);
        count_.store(written_, std::memory_order_release);
    }
    // Only while no other thread uses the index.
    void clear();

    // Any thread.
    int64_t count() const { return count_.load(std::memory_order_acquire); }
    // Where the line lies; `line` must be below a count() this thread has seen.
    LineSpan span(int64_t line) const;
    // Where the line after the last one published starts.
    int64_t end() const { return end_.load(std::memory_order_acquire); }
    // Memory held, in bytes.
    int64_t memoryBytes() const { return memory_.load(std::memory_order_relaxed); }

private:
    struct Block {
        int64_t start;   // of the block's first line
        uint32_t chunk;  // where its lengths begin
        uint32_t offset; // within that chunk
    };
    static constexpr size_t ChunkBytes = size_t(1) << 20;
    static constexpr size_t BlocksPerChunk = size_t(1) << 16;
    static constexpr size_t MaxBlockBytes = BlockLines * 10; // the lengths of one block at worst

    // Chunks found through two fixed levels of 1024 places each: adding one never moves another.
    template <class T> class Chunks {
    public:
        static constexpr size_t Fan = 1024;
        T* at(size_t n) const { return leaves_[n / Fan]->chunks[n % Fan].get(); }
        size_t size() const { return size_; }
        T* add(size_t elements); // the writer
        void clear();

    private:
        struct Leaf {
            std::array<std::unique_ptr<T[]>, Fan> chunks;
        };
        std::array<std::unique_ptr<Leaf>, Fan> leaves_;
        size_t size_ = 0;
    };

    void startBlock();
    const Block& block(int64_t n) const
    {
        return blocks_.at(static_cast<size_t>(n) / BlocksPerChunk)[static_cast<size_t>(n) % BlocksPerChunk];
    }

    Chunks<uint8_t> lengths_;
    Chunks<Block> blocks_;
    // The writer's own.
    uint8_t* lengthsAt_ = nullptr; // where the next length goes
    uint8_t* lengthsEnd_ = nullptr;
    int64_t blockCount_ = 0;
    int64_t written_ = 0;    // lines appended
    int64_t writtenEnd_ = 0; // where the next line starts
    // Published.
    std::atomic<int64_t> count_{0};
    std::atomic<int64_t> end_{0};
    std::atomic<int64_t> memory_{0};
};

} // namespace qb
