#pragma once

#include "Ombrel/runtime/Clock.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// The segments a stream sent and the peer has not acknowledged cumulatively yet, in stream order,
// with what is known of each: selectively acknowledged, deemed lost, or counted in the pipe (the
// bytes believed in the network). Segments are addressed by index; indices stay valid until
// `acknowledge` or `clear`.
//
// Invariants: segments are contiguous; a segment is never both sacked and lost, and neither is in
// the pipe; the pipe and the sacked counts match the segments; every lost segment not resent yet
// waits in the retransmission queue, which is sorted.
class SendScoreboard {
public:
    struct Segment {
        std::uint64_t start = 0;
        std::int64_t length = 0; // 0 for the FIN
        bool fin = false;
        TimePoint sentAt;
        bool retransmitted = false;
        bool sacked = false;
        bool lost = false;
        bool inPipe = false;

        std::uint64_t end() const { return start + static_cast<std::uint64_t>(length) + (fin ? 1 : 0); }
        // What the segment counts for in the pipe: a FIN counts as one byte.
        std::int64_t weight() const { return length > 0 ? length : 1; }
    };

    // Adds the segment that follows the last one; its index. It enters the pipe when transmitted.
    std::size_t append(std::uint64_t start, std::int64_t length, bool fin, TimePoint now);
    // Records a (re)transmission of segment `index` at `now`: it is in the pipe and no longer lost.
    void transmitted(std::size_t index, bool retransmission, TimePoint now);
    // Forgets every segment that ends at or below `ack`.
    void acknowledge(std::uint64_t ack);
    // Marks the whole segments inside [start, end) as selectively acknowledged; true when any was new.
    bool sack(std::uint64_t start, std::uint64_t end);
    // Takes segment `index` out of the pipe and queues it for retransmission (once).
    void markLost(std::size_t index);
    // The next lost segment waiting for retransmission, dropping stale entries from the queue.
    std::optional<std::size_t> nextLost();
    // Marks lost every retransmission still in the pipe when a segment sent more than `window`
    // after it has been delivered already.
    void detectLostRetransmissions(Duration window);
    // After a retransmission timeout: everything not sacked is lost again and the pipe is empty.
    void markAllLost();
    // After a recovery found spurious: the segments deemed lost are back in the pipe.
    void restoreLost();
    void clear();

    bool isEmpty() const { return head_ == segments_.size(); }
    std::size_t count() const { return segments_.size() - head_; }
    std::size_t firstIndex() const { return head_; }
    std::size_t endIndex() const { return segments_.size(); }
    const Segment& operator[](std::size_t index) const { return segments_[index]; }
    const Segment& front() const { return segments_[head_]; }
    const Segment& back() const { return segments_.back(); }
    // The index of the first segment starting at or after `offset`.
    std::size_t indexAtOrAfter(std::uint64_t offset) const;
    // The index of the segment starting exactly at `start`.
    std::optional<std::size_t> indexOf(std::uint64_t start) const;

    std::int64_t pipe() const { return pipe_; }
    std::int64_t sackedBytes() const { return sackedBytes_; }
    std::int64_t sackedSegments() const { return sackedSegments_; }
    std::uint64_t highestSacked() const { return highestSacked_; }
    // The latest send time among segments acknowledged so far, cumulatively or selectively.
    TimePoint newestDeliveredSentAt() const { return newestDeliveredSentAt_; }

    std::optional<std::string> invariantViolation() const;

private:
    // Acknowledged entries at the front of a vector are dropped in bulk once this many pile up.
    static constexpr std::size_t compactionThreshold = 256;

    void takeOutOfPipe(Segment& segment);

    std::vector<Segment> segments_;
    std::size_t head_ = 0;
    std::vector<std::uint64_t> lostStarts_;
    std::size_t lostHead_ = 0;
    std::vector<std::uint64_t> retransmissionsInFlight_;
    std::int64_t pipe_ = 0;
    std::int64_t sackedBytes_ = 0;
    std::int64_t sackedSegments_ = 0;
    std::uint64_t highestSacked_ = 0;
    TimePoint newestDeliveredSentAt_;
};

} // namespace ombrel
