#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/ByteQueue.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ombrel {

// The bytes a stream received ahead of its next expected offset, held until the gap before them
// fills, and the ranges they cover for selective acknowledgements.
//
// Invariants: pieces are sorted, never empty, never overlap and all start above the delivery
// point; ranges are sorted, neither overlap nor touch, lie above the delivery point and cover
// exactly the pieces' bytes; at most `maxRanges` ranges and `maxPieces` pieces are held, whatever
// a peer sends.
class ReassemblyBuffer {
public:
    static constexpr std::size_t maxRanges = 256;
    static constexpr std::size_t maxPieces = 1024;

    struct Range {
        std::uint64_t lower = 0;
        std::uint64_t upper = 0; // exclusive
        friend bool operator==(const Range&, const Range&) = default;
    };

    // Keeps the parts of the bytes at `offset` that are not held yet. `offset` lies above the
    // delivery point. Bytes that would take the buffer past its limits are dropped: the peer sends
    // them again.
    void insert(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Moves every held byte that continues the delivery point `next` into `readable` and returns
    // the new delivery point.
    std::uint64_t drainInto(std::uint64_t next, ByteQueue& readable);
    // Forgets every byte at or past `offset`.
    void dropFrom(std::uint64_t offset);
    void clear();

    // Up to `limit` ranges to report: the one holding the latest arrival first, then the highest.
    std::vector<Range> rangesToReport(std::size_t limit) const;

    bool isEmpty() const { return pieces_.empty(); }
    std::int64_t byteCount() const { return bytes_; }
    std::size_t rangeCount() const { return ranges_.size(); }

    // A description of the first broken invariant against the delivery point `next`, if any.
    std::optional<std::string> invariantViolation(std::uint64_t next) const;

private:
    struct Piece {
        std::uint64_t start = 0;
        Bytes data;
        std::uint64_t end() const { return start + data.size(); }
    };

    std::vector<Piece> pieces_;
    std::vector<Range> ranges_;
    std::int64_t bytes_ = 0;
    std::optional<std::uint64_t> latestArrival_;
};

} // namespace ombrel
