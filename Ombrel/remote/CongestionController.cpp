/*
 * Moves the congestion window in response to the sender's reports. Acknowledgements grow it when
 * it was the limit, enterRecovery() cuts it and saves the old values in undo_, and judgeRecovery()
 * later restores or drops them. recoveryPoint_ links these steps: until acknowledgements reach it,
 * growth during a recovery and the start of another recovery are both held off.
 */
#include "Ombrel/remote/CongestionController.hpp"

#include "Ombrel/remote/SequenceNumber.hpp"

#include <algorithm>
#include <limits>

namespace ombrel {

CongestionController::CongestionController(std::int64_t segment, std::int64_t initialWindow)
    : segment_(segment), window_(initialWindow), slowStartThreshold_(std::numeric_limits<std::int64_t>::max()) {}

void CongestionController::onAcknowledged(std::uint64_t ack, std::uint64_t acked) {
    duplicateAcks_ = 0;
    bool mayGrow = true;
    if (inRecovery_) {
        if (ack < recoveryPoint_) {
            mayGrow = false;
        } else {
            inRecovery_ = false;
        }
    }
    // Only a window that held data back has shown it is too small.
    if (mayGrow && limited_) grow(acked);
    limited_ = false;
}

void CongestionController::grow(std::uint64_t acked) {
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(segment_), acked));
    if (window_ < slowStartThreshold_) {
        window_ += n;
    } else {
        // Adds about one segment per window acknowledged: with 1200-byte segments and a 12000-byte
        // window, a full segment adds 120. The floor of 1 keeps a very large window growing.
        window_ += std::max<std::int64_t>(1, segment_ * n / window_);
    }
}

void CongestionController::enterRecovery(std::int64_t inFlight, std::uint64_t sndNxt, std::uint64_t firstSegment) {
    undo_ = Undo{window_, slowStartThreshold_, firstSegment, std::nullopt};
    inRecovery_ = true;
    ++fastRecoveries_;
    recoveryPoint_ = sndNxt;
    slowStartThreshold_ = window_ = std::max<std::int64_t>(2 * segment_, inFlight / 2);
}

void CongestionController::noteRetransmission(std::uint64_t start, std::uint32_t timestamp) {
    if (undo_ && !undo_->resentAt && start == undo_->segmentStart) undo_->resentAt = timestamp;
}

bool CongestionController::judgeRecovery(std::uint64_t sndUna, std::uint64_t ack, std::uint32_t echo,
                                         std::int64_t sackedBefore) {
    if (!undo_ || ack <= undo_->segmentStart) return false;
    const Undo undo = *undo_;
    undo_.reset();
    // An echo of 0 proves nothing, so a segment that was resent then keeps the halving.
    const bool spurious = !undo.resentAt || (echo != 0 && SequenceNumber::precedes(echo, *undo.resentAt));
    if (!spurious) return false;
    ++spuriousRecoveries_;
    window_ = std::max(window_, undo.window);
    slowStartThreshold_ = undo.threshold;
    inRecovery_ = false;
    // Lets the next loss start a recovery at once, since mayEnterRecovery() compares with this
    // point.
    recoveryPoint_ = sndUna;
    // From a threshold of 3, 7 sacked segments give 8 and 1 gives 4; the cap is 64.
    const std::int64_t raised = std::max<std::int64_t>(reorderingThreshold_ + 1, sackedBefore + 1);
    reorderingThreshold_ = static_cast<int>(std::min<std::int64_t>(maxReorderingThreshold, raised));
    return true;
}

void CongestionController::onTimeout(std::int64_t inFlight, std::uint64_t sndNxt) {
    slowStartThreshold_ = std::max<std::int64_t>(2 * segment_, inFlight / 2);
    window_ = segment_;
    inRecovery_ = false;
    // Data sent before the timeout cannot start a recovery until all of it is acknowledged.
    recoveryPoint_ = sndNxt;
    duplicateAcks_ = 0;
    undo_.reset();
}

std::optional<std::string> CongestionController::invariantViolation() const {
    if (window_ < segment_) return std::string("congestion window below one segment");
    if (reorderingThreshold_ < initialReorderingThreshold || reorderingThreshold_ > maxReorderingThreshold) {
        return std::string("reordering threshold out of its range");
    }
    return std::nullopt;
}

} // namespace ombrel
