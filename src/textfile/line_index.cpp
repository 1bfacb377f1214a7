#include "textfile/line_index.h"

namespace qb {

void LineIndex::setStart(int64_t offset)
{
    if (count_ == 0)
        end_ = offset;
}

void LineIndex::clear()
{
    lengths_.clear();
    blocks_.clear();
    used_ = ChunkBytes;
    blockCount_ = count_ = 0;
    end_ = 0;
    memory_ = 0;
}

void LineIndex::startBlock()
{
    // A block's lengths stay within one chunk, so a line is found by one straight walk.
    if (used_ + MaxBlockBytes > ChunkBytes) {
        lengths_.push_back(std::make_unique_for_overwrite<uint8_t[]>(ChunkBytes));
        memory_ += static_cast<int64_t>(ChunkBytes);
        used_ = 0;
    }
    if (static_cast<size_t>(blockCount_) % BlocksPerChunk == 0) {
        blocks_.push_back(std::make_unique_for_overwrite<Block[]>(BlocksPerChunk));
        memory_ += static_cast<int64_t>(BlocksPerChunk * sizeof(Block));
    }
    Block& b = blocks_.back()[static_cast<size_t>(blockCount_) % BlocksPerChunk];
    b.start = end_;
    b.chunk = static_cast<uint32_t>(lengths_.size() - 1);
    b.offset = static_cast<uint32_t>(used_);
    ++blockCount_;
}

void LineIndex::append(int64_t bytes)
{
    if (count_ % BlockLines == 0)
        startBlock();
    uint8_t* p = lengths_.back().get() + used_;
    auto v = static_cast<uint64_t>(bytes);
    while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    used_ = static_cast<size_t>(p - lengths_.back().get());
    end_ += bytes;
    ++count_;
}

LineSpan LineIndex::span(int64_t line) const
{
    const Block& b = block(line / BlockLines);
    const uint8_t* p = lengths_[b.chunk].get() + b.offset;
    auto next = [&p] {
        uint64_t v = 0;
        int shift = 0;
        for (;;) {
            const uint8_t c = *p++;
            v |= static_cast<uint64_t>(c & 0x7F) << shift;
            if (c < 0x80)
                return static_cast<int64_t>(v);
            shift += 7;
        }
    };
    int64_t start = b.start;
    for (int64_t i = line % BlockLines; i > 0; --i)
        start += next();
    return LineSpan{start, next()};
}

} // namespace qb
