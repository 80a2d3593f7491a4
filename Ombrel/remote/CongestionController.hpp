#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ombrel {

// The sender's congestion window and what moves it: slow start and congestion avoidance by byte
// counting, one halving per window of data on loss (fast recovery) and the undoing of a halving
// found spurious, which also raises the reordering threshold; a retransmission timeout restarts
// from one segment. Windows are in bytes; `segment` is the largest payload.
//
// Invariants: the window never falls below one segment; the reordering threshold stays within
// `initialReorderingThreshold`...`maxReorderingThreshold`.
class CongestionController {
public:
    static constexpr int initialReorderingThreshold = 3;
    static constexpr int maxReorderingThreshold = 64;

    CongestionController(std::int64_t segment, std::int64_t initialWindow);

    // Whether a segment of `weight` fits beside `pipe` bytes in flight; with nothing in flight one
    // always goes.
    bool admits(std::int64_t pipe, std::int64_t weight) const { return pipe == 0 || pipe + weight <= window_; }
    // The window, not the application or the peer, held data back: the next acknowledgement may grow it.
    void noteLimited() { limited_ = true; }

    // `acked` new bytes up to `ack` were acknowledged cumulatively; leaves recovery once `ack`
    // reaches the recovery point.
    void onAcknowledged(std::uint64_t ack, std::uint64_t acked);
    // A duplicate acknowledgement; true when it is the one that should start a recovery.
    bool onDuplicateAck() { return ++duplicateAcks_ == reorderingThreshold_; }

    // Whether a loss found with the cumulative acknowledgement at `sndUna` may start a recovery:
    // one reduction per window of data, also after a timeout.
    bool mayEnterRecovery(std::uint64_t sndUna) const { return !inRecovery_ && sndUna >= recoveryPoint_; }
    // Halves the window for `inFlight` bytes; recovery lasts until `sndNxt` is acknowledged.
    // `firstSegment` is the segment whose retransmission the undo test watches.
    void enterRecovery(std::int64_t inFlight, std::uint64_t sndNxt, std::uint64_t firstSegment);
    // The watched segment at `start` went out again at wire time `timestamp`.
    void noteRetransmission(std::uint64_t start, std::uint32_t timestamp);
    // The cumulative acknowledgement moved from `sndUna` to `ack`, echoing `echo`. Once it passes the
    // watched segment the recovery is judged: spurious when that segment was never resent, or when
    // the echo predates its resending. Undoes a spurious one (`sackedBefore` segments had been
    // sacked, which the reordering threshold learns from) and returns true.
    bool judgeRecovery(std::uint64_t sndUna, std::uint64_t ack, std::uint32_t echo, std::int64_t sackedBefore);
    // A retransmission timeout with `inFlight` bytes outstanding up to `sndNxt`.
    void onTimeout(std::int64_t inFlight, std::uint64_t sndNxt);

    std::int64_t window() const { return window_; }
    std::int64_t slowStartThreshold() const { return slowStartThreshold_; }
    bool isLimited() const { return limited_; }
    bool inRecovery() const { return inRecovery_; }
    int reorderingThreshold() const { return reorderingThreshold_; }
    std::int64_t fastRecoveries() const { return fastRecoveries_; }
    std::int64_t spuriousRecoveries() const { return spuriousRecoveries_; }

    std::optional<std::string> invariantViolation() const;

private:
    struct Undo {
        std::int64_t window = 0;
        std::int64_t threshold = 0;
        std::uint64_t segmentStart = 0;
        std::optional<std::uint32_t> resentAt;
    };

    void grow(std::uint64_t acked);

    std::int64_t segment_;
    std::int64_t window_;
    std::int64_t slowStartThreshold_;
    bool limited_ = false;
    int duplicateAcks_ = 0;
    bool inRecovery_ = false;
    std::uint64_t recoveryPoint_ = 0;
    std::optional<Undo> undo_;
    int reorderingThreshold_ = initialReorderingThreshold;
    std::int64_t fastRecoveries_ = 0;
    std::int64_t spuriousRecoveries_ = 0;
};

} // namespace ombrel
