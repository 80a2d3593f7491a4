#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <functional>
#include <random>

namespace ombrel {

// One direction of a datagram link in virtual time: a bottleneck of a given rate with a drop-tail
// queue, a propagation delay, and seeded random loss, reordering and duplication. Datagrams reach
// the receiver on the receiver's queue. Use two for a path, one per direction.
class SimulatedLink {
public:
    struct Conditions {
        double lossRate = 0;        // each datagram independently, after it used the link
        double duplicationRate = 0; // a second copy arrives shortly after the first
        double reorderRate = 0;     // held back by up to reorderDelay, so later ones overtake it
        Duration reorderDelay = std::chrono::milliseconds(5);
        double bitsPerSecond = 0;   // 0: unlimited
        Duration delay{};           // one way
        std::size_t queueLimitBytes = 0; // 0: unlimited; beyond it datagrams are dropped
        std::uint64_t seed = 1;
    };
    struct Counters {
        std::uint64_t sent = 0;
        std::uint64_t delivered = 0;
        std::uint64_t lost = 0;
        std::uint64_t queueDrops = 0;
        std::uint64_t duplicated = 0;
        std::uint64_t reordered = 0;
        std::uint64_t bytesDelivered = 0;
    };
    using Receiver = std::function<void(Bytes)>;

    SimulatedLink(QueuePtr receiverQueue, Conditions conditions);

    void setReceiver(Receiver receiver) { receiver_ = std::move(receiver); }
    void setConditions(const Conditions& conditions) { conditions_ = conditions; }
    void send(Bytes datagram);
    const Counters& counters() const { return counters_; }

private:
    bool chance(double p);
    void deliverAfter(Duration wait, Bytes datagram);

    QueuePtr queue_;
    Conditions conditions_;
    Receiver receiver_;
    std::mt19937_64 random_;
    TimePoint busyUntil_{};
    Counters counters_;
};

} // namespace ombrel
