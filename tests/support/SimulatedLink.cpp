/*
 * Turns send into a timer on the receiver's queue, whose delay is the sum of queueing and
 * transmission time, propagation delay and the extra hold of a reordered datagram. A datagram
 * meets the queue limit first, then loss, then reordering, then duplication. busyUntil_ carries
 * the backlog from one send to the next.
 */
#include "support/SimulatedLink.hpp"

namespace ombrel {

SimulatedLink::SimulatedLink(QueuePtr receiverQueue, Conditions conditions)
    : queue_(std::move(receiverQueue)), conditions_(conditions), random_(conditions.seed) {}

bool SimulatedLink::chance(double p) {
    // Returns before drawing, so a rate of zero leaves the random sequence for the other rates
    // unchanged.
    if (p <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < p;
}

void SimulatedLink::send(Bytes datagram) {
    ++counters_.sent;
    const TimePoint now = queue_->now();
    TimePoint departure = now;
    if (conditions_.bitsPerSecond > 0) {
        if (busyUntil_ < now) busyUntil_ = now;
        // The time until the link falls idle, turned back into bytes: 10 ms of backlog at
        // 1,000,000 bits per second is 1250 bytes.
        double backlogBytes = toSeconds(busyUntil_ - now) * conditions_.bitsPerSecond / 8;
        if (conditions_.queueLimitBytes > 0 && backlogBytes + static_cast<double>(datagram.size()) >
                                                   static_cast<double>(conditions_.queueLimitBytes)) {
            ++counters_.queueDrops;
            return;
        }
        busyUntil_ += seconds(static_cast<double>(datagram.size()) * 8 / conditions_.bitsPerSecond);
        departure = busyUntil_;
    }
    if (chance(conditions_.lossRate)) {
        ++counters_.lost;
        return;
    }
    Duration wait = (departure - now) + conditions_.delay;
    if (chance(conditions_.reorderRate)) {
        ++counters_.reordered;
        // The range starts at one tick, so reorderDelay must be at least that long when
        // reorderRate is above zero.
        auto extra = std::uniform_int_distribution<Duration::rep>(1, conditions_.reorderDelay.count())(random_);
        wait += Duration(extra);
    }
    if (chance(conditions_.duplicationRate)) {
        ++counters_.duplicated;
        deliverAfter(wait + std::chrono::microseconds(100), datagram);
    }
    deliverAfter(wait, std::move(datagram));
}

void SimulatedLink::deliverAfter(Duration wait, Bytes datagram) {
    queue_->postAfter(wait, [this, datagram = std::move(datagram)]() mutable {
        ++counters_.delivered;
        counters_.bytesDelivered += datagram.size();
        if (receiver_) receiver_(std::move(datagram));
    });
}

} // namespace ombrel
