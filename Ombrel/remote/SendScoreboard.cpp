/*
 * Keeps sent segments in a vector sorted by start, with head_ at the first one not yet
 * acknowledged. A segment is appended, then enters the pipe through transmitted, and leaves it
 * when acknowledged, sacked or marked lost. Lost segments wait in lostStarts_: nextLost hands out
 * the first without removing it, and the caller's transmitted call with the retransmission flag is
 * what lets the queue move on. Both side lists store start offsets instead of indices, because
 * compaction in acknowledge shifts the indices.
 */
#include "Ombrel/remote/SendScoreboard.hpp"

#include <algorithm>

namespace ombrel {

std::size_t SendScoreboard::append(std::uint64_t start, std::int64_t length, bool fin, TimePoint now) {
    // The start has to equal the previous segment's end, since the binary searches rely on sorted
    // starts.
    segments_.push_back(Segment{start, length, fin, now});
    return segments_.size() - 1;
}

void SendScoreboard::transmitted(std::size_t index, bool retransmission, TimePoint now) {
    auto& segment = segments_[index];
    if (retransmission) {
        retransmissionsInFlight_.push_back(segment.start);
        segment.lost = false;
        segment.retransmitted = true;
    }
    // A segment resent while still in the pipe is not counted twice.
    if (!segment.inPipe) {
        pipe_ += segment.weight();
        segment.inPipe = true;
    }
    segment.sentAt = now;
}

void SendScoreboard::acknowledge(std::uint64_t ack) {
    // A segment covered in part stays whole: with segments 0–100 and 100–200, an ack of 150 drops
    // just the first.
    while (head_ < segments_.size() && segments_[head_].end() <= ack) {
        const auto& s = segments_[head_];
        if (s.inPipe) pipe_ -= s.weight();
        if (s.sacked) {
            sackedBytes_ -= s.length;
            --sackedSegments_;
        }
        newestDeliveredSentAt_ = std::max(newestDeliveredSentAt_, s.sentAt);
        ++head_;
    }
    // Erasing waits until the dead entries outnumber the live ones, so fewer entries are moved
    // than removed. With 300 acknowledged of 500, the 200 left move to the front; of 700, nothing
    // happens yet.
    if (head_ > compactionThreshold && segments_.size() < 2 * head_) {
        segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

bool SendScoreboard::sack(std::uint64_t start, std::uint64_t end) {
    bool changed = false;
    // Segments that stick out of the range are passed over: with segments of 100 bytes from 0, the
    // range 50 to 300 marks those at 100 and 200.
    for (std::size_t i = indexAtOrAfter(start); i < segments_.size() && segments_[i].end() <= end; ++i) {
        auto& s = segments_[i];
        if (s.sacked) continue;
        s.sacked = true;
        // Its entry in lostStarts_ may remain; nextLost discards it as stale.
        s.lost = false;
        takeOutOfPipe(s);
        // A bare FIN adds no bytes here but does count as a segment.
        sackedBytes_ += s.length;
        ++sackedSegments_;
        highestSacked_ = std::max(highestSacked_, s.end());
        newestDeliveredSentAt_ = std::max(newestDeliveredSentAt_, s.sentAt);
        changed = true;
    }
    return changed;
}

void SendScoreboard::takeOutOfPipe(Segment& segment) {
    if (!segment.inPipe) return;
    segment.inPipe = false;
    pipe_ -= segment.weight();
}

void SendScoreboard::markLost(std::size_t index) {
    auto& s = segments_[index];
    if (s.lost || s.sacked) return;
    s.lost = true;
    takeOutOfPipe(s);
    // Losses found in stream order are simply appended. One that lies before the queue's end is
    // inserted at its sorted place, unless a leftover entry for the same start is already there to
    // serve again.
    auto first = lostStarts_.begin() + static_cast<std::ptrdiff_t>(lostHead_);
    if (first == lostStarts_.end() || lostStarts_.back() < s.start) {
        lostStarts_.push_back(s.start);
        return;
    }
    auto place = std::lower_bound(first, lostStarts_.end(), s.start);
    if (place == lostStarts_.end() || *place != s.start) lostStarts_.insert(place, s.start);
}

std::optional<std::size_t> SendScoreboard::nextLost() {
    std::optional<std::size_t> found;
    while (lostHead_ < lostStarts_.size()) {
        auto index = indexOf(lostStarts_[lostHead_]);
        // The entry stays at the head until the segment is resent, sacked, acknowledged or
        // restored, so asking again before that gives the same index.
        if (index && segments_[*index].lost && !segments_[*index].inPipe) {
            found = index;
            break;
        }
        ++lostHead_; // stale, or resent already
    }
    if (lostHead_ > compactionThreshold && lostStarts_.size() < 2 * lostHead_) {
        lostStarts_.erase(lostStarts_.begin(), lostStarts_.begin() + static_cast<std::ptrdiff_t>(lostHead_));
        lostHead_ = 0;
    }
    return found;
}

void SendScoreboard::detectLostRetransmissions(Duration window) {
    if (retransmissionsInFlight_.empty()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < retransmissionsInFlight_.size(); ++i) {
        std::uint64_t start = retransmissionsInFlight_[i];
        auto index = indexOf(start);
        // Acknowledged in the meantime, so there is nothing left to watch.
        if (!index) continue;
        const auto& s = segments_[*index];
        if (!s.inPipe || s.sacked) continue;
        // With a window of 10 ms, a retransmission sent at 100 ms is lost once a segment sent at
        // 115 ms has arrived, but not yet for one sent at 110 ms.
        if (s.sentAt + window < newestDeliveredSentAt_) {
            markLost(*index); // a segment sent that much later has already arrived
            continue;
        }
        // The survivors are moved to the front in place, keeping their order.
        retransmissionsInFlight_[kept++] = start;
    }
    retransmissionsInFlight_.resize(kept);
}

void SendScoreboard::markAllLost() {
    // The queue is rebuilt from nothing; walking the segments in order makes each markLost a plain
    // append.
    lostStarts_.clear();
    lostHead_ = 0;
    retransmissionsInFlight_.clear();
    for (std::size_t i = head_; i < segments_.size(); ++i) {
        if (segments_[i].sacked) continue;
        // Without this, markLost would return early and the segment would be missing from the
        // emptied queue.
        segments_[i].lost = false; // re-queued even when already lost
        markLost(i);
    }
    pipe_ = 0;
}

void SendScoreboard::restoreLost() {
    for (std::size_t i = head_; i < segments_.size(); ++i) {
        auto& s = segments_[i];
        if (!s.lost) continue;
        // The queue entries are left behind, and nextLost drops them because the flag is clear. A
        // lost segment is never in the pipe, so its weight is added just once.
        s.lost = false;
        s.inPipe = true;
        pipe_ += s.weight();
    }
}

void SendScoreboard::clear() {
    segments_.clear();
    head_ = 0;
    lostStarts_.clear();
    lostHead_ = 0;
    retransmissionsInFlight_.clear();
    pipe_ = 0;
    sackedBytes_ = 0;
    sackedSegments_ = 0;
}

std::size_t SendScoreboard::indexAtOrAfter(std::uint64_t offset) const {
    // Searching from head_ keeps acknowledged segments from being found. When none qualifies, the
    // result equals endIndex().
    auto it = std::lower_bound(segments_.begin() + static_cast<std::ptrdiff_t>(head_), segments_.end(), offset,
                               [](const Segment& s, std::uint64_t v) { return s.start < v; });
    return static_cast<std::size_t>(it - segments_.begin());
}

std::optional<std::size_t> SendScoreboard::indexOf(std::uint64_t start) const {
    std::size_t index = indexAtOrAfter(start);
    if (index < segments_.size() && segments_[index].start == start) return index;
    return std::nullopt;
}

std::optional<std::string> SendScoreboard::invariantViolation() const {
    auto fail = [](const char* what) { return std::optional<std::string>(what); };
    std::int64_t pipe = 0, sackedBytes = 0, sackedSegments = 0;
    // The totals are recounted from the segments themselves, to be compared with the running
    // counters.
    for (std::size_t i = head_; i < segments_.size(); ++i) {
        const auto& s = segments_[i];
        if (i > head_ && segments_[i - 1].end() != s.start) return fail("scoreboard is not contiguous");
        if (s.sacked && s.lost) return fail("segment both sacked and lost");
        if ((s.sacked || s.lost) && s.inPipe) return fail("sacked or lost segment in the pipe");
        if (s.inPipe) pipe += s.weight();
        if (s.sacked) {
            sackedBytes += s.length;
            ++sackedSegments;
        }
    }
    if (pipe != pipe_) return fail("pipe does not match the scoreboard");
    if (sackedBytes != sackedBytes_ || sackedSegments != sackedSegments_) return fail("sacked counts drifted");
    for (std::size_t i = lostHead_; i + 1 < lostStarts_.size(); ++i) {
        if (lostStarts_[i] >= lostStarts_[i + 1]) return fail("lost starts not sorted");
    }
    // Comes after the order check, as the binary search needs a sorted queue.
    for (std::size_t i = head_; i < segments_.size(); ++i) {
        const auto& s = segments_[i];
        if (s.lost && !s.inPipe &&
            !std::binary_search(lostStarts_.begin() + static_cast<std::ptrdiff_t>(lostHead_), lostStarts_.end(),
                                s.start)) {
            return fail("lost segment not queued for retransmission");
        }
    }
    return std::nullopt;
}

} // namespace ombrel
