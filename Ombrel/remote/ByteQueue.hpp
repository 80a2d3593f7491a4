#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ombrel {

// One direction of a byte stream, addressed by absolute 64-bit stream offsets: bytes are appended
// at the end, read back by offset range and released from the front. Appended buffers are kept as
// they are (shared, never copied) and releasing only slices them, so per-segment work stays
// proportional to the bytes touched.
class ByteQueue {
public:
    // A view into a shared buffer.
    struct Chunk {
        std::shared_ptr<const Bytes> storage;
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    ByteQueue() = default;
    // An empty queue whose next byte gets `offset`.
    static ByteQueue startingAt(std::uint64_t offset);

    void append(Bytes bytes);
    void append(std::shared_ptr<const Bytes> bytes);
    // Releases every byte below `offset` (clamped into the held range).
    void discard(std::uint64_t offset);
    // The bytes in [from, to); reading outside the held range stops the process.
    Bytes read(std::uint64_t from, std::uint64_t to) const;

    std::uint64_t startOffset() const { return startOffset_; }
    std::uint64_t endOffset() const { return endOffset_; }
    std::uint64_t size() const { return endOffset_ - startOffset_; }
    bool isEmpty() const { return startOffset_ == endOffset_; }

    // For checks of the bookkeeping.
    std::size_t chunkCount() const { return chunks_.size(); }
    std::size_t head() const { return head_; }
    const std::vector<std::uint64_t>& chunkStarts() const { return chunkStarts_; }

private:
    static constexpr std::size_t compactionThreshold = 33;

    std::vector<Chunk> chunks_;
    std::vector<std::uint64_t> chunkStarts_;
    std::size_t head_ = 0;
    std::uint64_t startOffset_ = 0;
    std::uint64_t endOffset_ = 0;
};

} // namespace ombrel
