/*
 * Packs line lengths into chunks and turns a line number back into a file offset. On every 64th
 * line append() calls startBlock(), which secures room and records where the block begins; the
 * lengths then go in unchecked. span() takes no lock and relies on the count published after those
 * writes.
 */
#include "textfile/line_index.h"

#include <new>

namespace qb {

template <class T> T* LineIndex::Chunks<T>::add(size_t elements)
{
    const size_t n = size_;
    if (n >= Fan * Fan)
        throw std::bad_alloc();
    auto& leaf = leaves_[n / Fan];
    if (!leaf)
        leaf = std::make_unique<Leaf>();
    leaf->chunks[n % Fan] = std::make_unique_for_overwrite<T[]>(elements);
    // Counted only once the allocation has succeeded, so a throw leaves no empty place below
    // size_.
    ++size_;
    return leaf->chunks[n % Fan].get();
}

template <class T> void LineIndex::Chunks<T>::clear()
{
    for (auto& leaf : leaves_)
        leaf.reset();
    size_ = 0;
}

void LineIndex::setStart(int64_t offset)
{
    // Ignored once a line exists, since blocks already hold absolute starts.
    if (written_ == 0) {
        writtenEnd_ = offset;
        end_.store(offset, std::memory_order_release);
    }
}

void LineIndex::clear()
{
    lengths_.clear();
    blocks_.clear();
    lengthsAt_ = lengthsEnd_ = nullptr;
    blockCount_ = written_ = writtenEnd_ = 0;
    count_.store(0);
    end_.store(0);
    memory_.store(0);
}

void LineIndex::startBlock()
{
    // A block's lengths stay within one chunk, so a line is found by one straight walk.
    int64_t grown = 0;
    // Room for 64 lengths of 10 bytes, 640 in all, is secured here; both pointers null gives 0, so
    // the first block also gets a chunk.
    if (static_cast<size_t>(lengthsEnd_ - lengthsAt_) < MaxBlockBytes) {
        lengthsAt_ = lengths_.add(ChunkBytes);
        lengthsEnd_ = lengthsAt_ + ChunkBytes;
        grown += static_cast<int64_t>(ChunkBytes);
    }
    if (static_cast<size_t>(blockCount_) % BlocksPerChunk == 0) {
        blocks_.add(BlocksPerChunk);
        grown += static_cast<int64_t>(BlocksPerChunk * sizeof(Block));
    }
    Block& b = blocks_.at(blocks_.size() - 1)[static_cast<size_t>(blockCount_) % BlocksPerChunk];
    b.start = writtenEnd_;
    b.chunk = static_cast<uint32_t>(lengths_.size() - 1);
    b.offset = static_cast<uint32_t>(ChunkBytes - static_cast<size_t>(lengthsEnd_ - lengthsAt_));
    ++blockCount_;
    if (grown > 0)
        memory_.fetch_add(grown, std::memory_order_relaxed);
}

LineSpan LineIndex::span(int64_t line) const
{
    const Block& b = block(line / BlockLines);
    const uint8_t* p = lengths_.at(b.chunk) + b.offset;
    auto next = [&p] {
        uint64_t v = 0;
        int shift = 0;
        for (;;) {
            const uint8_t c = *p++;
            // Low groups come first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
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
