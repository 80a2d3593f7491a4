/*
 * Keeps a stream as shared chunks beside a parallel list of their absolute start offsets.
 * Appending extends the end, discarding releases from the front, and reading searches the starts
 * and copies the range out. Slots before head_ are already emptied and wait for compaction; the
 * chunks from head_ on cover startOffset_ to endOffset_ without gaps.
 */
#include "Ombrel/remote/ByteQueue.hpp"

#include "Ombrel/remote/Precondition.hpp"

#include <algorithm>
#include <limits>

namespace ombrel {

ByteQueue ByteQueue::startingAt(std::uint64_t offset) {
    ByteQueue queue;
    queue.startOffset_ = offset;
    queue.endOffset_ = offset;
    return queue;
}

void ByteQueue::append(Bytes bytes) {
    if (bytes.empty()) return;
    append(std::make_shared<const Bytes>(std::move(bytes)));
}

void ByteQueue::append(std::shared_ptr<const Bytes> bytes) {
    if (!bytes || bytes->empty()) return;
    std::size_t length = bytes->size();
    // Compared by subtraction, because endOffset_ + length could itself wrap around.
    precondition(std::numeric_limits<std::uint64_t>::max() - endOffset_ >= length, "byte queue offset overflow");
    chunks_.push_back(Chunk{std::move(bytes), 0, length});
    chunkStarts_.push_back(endOffset_);
    endOffset_ += length;
}

void ByteQueue::discard(std::uint64_t offset) {
    std::uint64_t target = std::clamp(offset, startOffset_, endOffset_);
    if (target <= startOffset_) return;
    while (head_ < chunks_.size()) {
        Chunk& chunk = chunks_[head_];
        std::uint64_t start = chunkStarts_[head_];
        std::uint64_t end = start + chunk.length;
        if (end <= target) {
            // Gives up this queue's share of the buffer at once; the empty slot stays until
            // compaction.
            chunk = Chunk{};
            ++head_;
            continue;
        }
        if (target > start) {
            // Only the view narrows: discarding to 105 in a fresh chunk of 20 bytes that starts at
            // 100 leaves offset 5, length 15 and start 105. The whole buffer stays held until the
            // chunk is passed.
            std::size_t cut = static_cast<std::size_t>(target - start);
            chunk.offset += cut;
            chunk.length -= cut;
            chunkStarts_[head_] = target;
        }
        break;
    }
    startOffset_ = target;
    // Compacts only when at least 33 slots are dead and they outnumber the live ones, so few
    // entries move for many dropped. With head_ at 33, a total of 65 slots compacts and 66 does
    // not.
    if (head_ >= compactionThreshold && chunks_.size() < 2 * head_) {
        chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(head_));
        chunkStarts_.erase(chunkStarts_.begin(), chunkStarts_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

Bytes ByteQueue::read(std::uint64_t from, std::uint64_t to) const {
    precondition(startOffset_ <= from && to <= endOffset_ && from <= to, "byte queue read outside its bytes");
    if (from == to) return {};
    // The last live chunk whose start is not above `from`.
    auto first = chunkStarts_.begin() + static_cast<std::ptrdiff_t>(head_);
    // The first live start equals startOffset_, which is not above `from`, so the step back by one
    // cannot land before head_.
    auto it = std::upper_bound(first, chunkStarts_.end(), from);
    std::size_t index = static_cast<std::size_t>(it - chunkStarts_.begin()) - 1;
    Bytes out;
    out.reserve(static_cast<std::size_t>(to - from));
    std::uint64_t position = from;
    while (position < to) {
        const Chunk& chunk = chunks_[index];
        std::uint64_t start = chunkStarts_[index];
        std::uint64_t end = std::min(start + chunk.length, to);
        auto begin = chunk.storage->begin() + static_cast<std::ptrdiff_t>(chunk.offset + (position - start));
        out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(end - position));
        position = end;
        ++index;
    }
    return out;
}

} // namespace ombrel
