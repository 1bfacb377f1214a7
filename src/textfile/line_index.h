#pragma once
// Where each line of a text file lies, in little more than one byte a line for short lines: every
// line's length (its line end included) in 7-bit groups, and the absolute start of every 64th line,
// so that any line is found by adding at most 63 lengths. A line of L bytes takes one byte for
// L < 128, two for L < 16384 and never more than eight for any file a disk can hold.
#include <cstdint>
#include <memory>
#include <vector>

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

    // Where the first line starts (after a byte-order mark); only before the first line.
    void setStart(int64_t offset);
    // The next line, `bytes` long. Throws std::bad_alloc when no memory is left for it.
    void append(int64_t bytes);
    void clear();

    int64_t count() const { return count_; }
    // Where the line lies; `line` must be below count().
    LineSpan span(int64_t line) const;
    // Where the line after the last one starts.
    int64_t end() const { return end_; }
    // Memory held, in bytes.
    int64_t memoryBytes() const { return memory_; }

private:
    struct Block {
        int64_t start;   // of the block's first line
        uint32_t chunk;  // where its lengths begin
        uint32_t offset; // within that chunk
    };
    // Storage grows by fixed chunks, never by copying: growing never needs twice the memory.
    static constexpr size_t ChunkBytes = size_t(1) << 20;
    static constexpr size_t BlocksPerChunk = size_t(1) << 16;
    static constexpr size_t MaxBlockBytes = BlockLines * 10; // the lengths of one block at worst

    void startBlock();
    const Block& block(int64_t n) const
    {
        return blocks_[static_cast<size_t>(n) / BlocksPerChunk][static_cast<size_t>(n) % BlocksPerChunk];
    }

    std::vector<std::unique_ptr<uint8_t[]>> lengths_;
    std::vector<std::unique_ptr<Block[]>> blocks_;
    size_t used_ = ChunkBytes; // bytes taken in the last chunk of lengths
    int64_t blockCount_ = 0;
    int64_t count_ = 0;
    int64_t end_ = 0;
    int64_t memory_ = 0;
};

} // namespace qb
