/*
 * Keeps early stream bytes in two sorted lists: pieces own the data, ranges record the merged
 * coverage. `insert` stores only bytes not yet covered and then merges the whole span into the
 * ranges; `drainInto` consumes both lists from the front, and `dropFrom` cuts both from the back.
 * Pieces may touch each other while ranges may not, so several pieces can lie under one range.
 * Each change must reach both lists and the byte counter, because `invariantViolation` compares
 * their totals.
 */
#include "Ombrel/remote/ReassemblyBuffer.hpp"

#include <algorithm>
#include <iterator>

namespace ombrel {

namespace {

// The first range that holds or touches `offset`.
template <typename Ranges>
auto firstTouching(Ranges& ranges, std::uint64_t offset) {
    // `upper` is exclusive, so for offset 20 the range 10..<20 is found: it touches. The binary
    // search works because sorted, disjoint ranges also have ascending upper ends.
    return std::lower_bound(ranges.begin(), ranges.end(), offset,
                            [](const ReassemblyBuffer::Range& r, std::uint64_t v) { return r.upper < v; });
}

// The first range that ends past `offset`.
template <typename Ranges>
auto firstEndingAfter(Ranges& ranges, std::uint64_t offset) {
    // Strict where the search above is not: for offset 20 the range 10..<20 is passed over, since
    // it holds no byte from 20 on.
    return std::upper_bound(ranges.begin(), ranges.end(), offset,
                            [](std::uint64_t v, const ReassemblyBuffer::Range& r) { return v < r.upper; });
}

} // namespace

void ReassemblyBuffer::insert(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t end = offset + bytes.size();
    auto touching = firstTouching(ranges_, offset);
    // With all 256 ranges in use, only a span that overlaps or touches one of them may enter, as
    // it cannot raise the count.
    if (ranges_.size() >= maxRanges && (touching == ranges_.end() || touching->lower > end)) return;

    // The parts of the span no range holds yet.
    std::vector<Range> gaps;
    // `position` is the first byte not yet known to be held. With 10..<20 and 30..<40 held, the
    // span 15..<35 moves it from 15 to 20, yields the gap 20..<30, then moves it to 40, past the
    // end, so no tail gap follows.
    std::uint64_t position = offset;
    for (auto it = firstEndingAfter(ranges_, offset); it != ranges_.end() && it->lower < end; ++it) {
        if (it->lower > position) gaps.push_back(Range{position, it->lower});
        position = std::max(position, it->upper);
    }
    if (position < end) gaps.push_back(Range{position, end});
    // An empty span or one already held in full ends here and leaves `latestArrival_` as it was.
    if (gaps.empty()) return;
    // Counts each gap as a new piece, though some may only extend an existing one. The test comes
    // before the first change, so a refused span leaves nothing half stored.
    if (pieces_.size() + gaps.size() > maxPieces) return;

    for (const auto& gap : gaps) {
        auto piece = bytes.subspan(static_cast<std::size_t>(gap.lower - offset),
                                   static_cast<std::size_t>(gap.upper - gap.lower));
        // Searched again for each gap, because an insertion into the vector invalidates earlier
        // iterators.
        auto place = std::lower_bound(pieces_.begin(), pieces_.end(), gap.lower,
                                      [](const Piece& p, std::uint64_t v) { return p.start < v; });
        // Extending the piece that ends exactly at the gap saves a slot under `maxPieces`. A piece
        // that follows the gap directly is not joined.
        if (place != pieces_.begin() && std::prev(place)->end() == gap.lower) {
            auto& data = std::prev(place)->data;
            data.insert(data.end(), piece.begin(), piece.end());
        } else {
            pieces_.insert(place, Piece{gap.lower, Bytes(piece.begin(), piece.end())});
        }
        bytes_ += static_cast<std::int64_t>(piece.size());
    }

    const auto first = static_cast<std::size_t>(firstTouching(ranges_, offset) - ranges_.begin());
    std::uint64_t lower = offset;
    std::uint64_t upper = end;
    std::size_t last = first;
    // Swallows each range that overlaps or touches the span. In the example above, `first` is 0
    // and `last` becomes 2, leaving the single range 10..<40.
    while (last < ranges_.size() && ranges_[last].lower <= end) {
        lower = std::min(lower, ranges_[last].lower);
        upper = std::max(upper, ranges_[last].upper);
        ++last;
    }
    if (last > first) {
        ranges_[first] = Range{lower, upper};
        ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(first + 1),
                      ranges_.begin() + static_cast<std::ptrdiff_t>(last));
    } else {
        ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(first), Range{lower, upper});
    }
    // Stores the start of the merged range, not the offset of the span, so that `rangesToReport`
    // can find that range again.
    latestArrival_ = lower;
}

std::uint64_t ReassemblyBuffer::drainInto(std::uint64_t next, ByteQueue& readable) {
    std::size_t consumed = 0;
    while (consumed < pieces_.size() && pieces_[consumed].start <= next) {
        const auto& piece = pieces_[consumed];
        // A piece that ends at or below `next` is discarded without being copied. One that
        // straddles it gives only its tail: a piece at 10..<20 with `next` at 15 is read from
        // index 5.
        if (piece.end() > next) {
            auto from = piece.data.begin() + static_cast<std::ptrdiff_t>(next - piece.start);
            readable.append(Bytes(from, piece.data.end()));
            next = piece.end();
        }
        bytes_ -= static_cast<std::int64_t>(piece.data.size());
        ++consumed;
    }
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(consumed));

    std::size_t removed = 0;
    while (removed < ranges_.size() && ranges_[removed].upper <= next) ++removed;
    ranges_.erase(ranges_.begin(), ranges_.begin() + static_cast<std::ptrdiff_t>(removed));
    if (!ranges_.empty() && ranges_.front().lower <= next) ranges_.front().lower = next;
    return next;
}

void ReassemblyBuffer::dropFrom(std::uint64_t offset) {
    while (!pieces_.empty() && pieces_.back().start >= offset) {
        bytes_ -= static_cast<std::int64_t>(pieces_.back().data.size());
        pieces_.pop_back();
    }
    // The last piece now starts below `offset`, so at least one byte stays and no empty piece can
    // result. A piece starting at 10 cut at 14 keeps 4 bytes.
    if (!pieces_.empty() && pieces_.back().end() > offset) {
        auto& data = pieces_.back().data;
        const auto keep = static_cast<std::size_t>(offset - pieces_.back().start);
        bytes_ -= static_cast<std::int64_t>(data.size() - keep);
        data.resize(keep);
    }
    while (!ranges_.empty() && ranges_.back().lower >= offset) ranges_.pop_back();
    if (!ranges_.empty() && ranges_.back().upper > offset) ranges_.back().upper = offset;
    if (latestArrival_ && *latestArrival_ >= offset) latestArrival_.reset();
}

void ReassemblyBuffer::clear() {
    pieces_.clear();
    ranges_.clear();
    bytes_ = 0;
}

std::vector<ReassemblyBuffer::Range> ReassemblyBuffer::rangesToReport(std::size_t limit) const {
    std::vector<Range> result;
    if (ranges_.empty() || limit == 0) return result;
    std::optional<std::size_t> taken;
    if (latestArrival_) {
        auto it = firstEndingAfter(ranges_, *latestArrival_);
        // The remembered arrival may already have been drained; the search then returns a later
        // range or none, and this test keeps it from being reported as the latest.
        if (it != ranges_.end() && it->lower <= *latestArrival_) {
            taken = static_cast<std::size_t>(it - ranges_.begin());
            result.push_back(*it);
        }
    }
    // The decrement sits in the condition so that the unsigned index can reach 0 and stop there
    // without wrapping.
    for (std::size_t i = ranges_.size(); i-- > 0 && result.size() < limit;) {
        if (taken && *taken == i) continue;
        result.push_back(ranges_[i]);
    }
    return result;
}

std::optional<std::string> ReassemblyBuffer::invariantViolation(std::uint64_t next) const {
    auto fail = [](const char* what) { return std::optional<std::string>(what); };
    std::int64_t pieceBytes = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const auto& p = pieces_[i];
        if (p.data.empty() || p.start <= next) return fail("out-of-order piece at or below the delivery point");
        if (i > 0 && pieces_[i - 1].end() > p.start) return fail("out-of-order pieces overlap");
        pieceBytes += static_cast<std::int64_t>(p.data.size());
    }
    std::int64_t rangeBytes = 0;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        const auto& r = ranges_[i];
        if (r.lower >= r.upper || r.lower <= next) return fail("bad out-of-order range");
        if (i > 0 && ranges_[i - 1].upper >= r.lower) return fail("ranges overlap or touch");
        rangeBytes += static_cast<std::int64_t>(r.upper - r.lower);
    }
    // Both sums must equal the running counter, which exposes a change that reached only one of
    // the lists.
    if (pieceBytes != bytes_ || rangeBytes != bytes_) return fail("out-of-order bytes drifted");
    if (ranges_.size() > maxRanges || pieces_.size() > maxPieces) return fail("reassembly limits exceeded");
    return std::nullopt;
}

} // namespace ombrel
