/*
 * Gathers datagrams in reusable slots and hands them to send_ in runs that share a destination.
 * The first add() posts one flush() to the queue; a direct flush() leaves that posted one to find
 * whatever was added since, perhaps nothing.
 */
#include "Ombrel/remote/DatagramBatcher.hpp"

#include <stdexcept>
#include <utility>

namespace ombrel {

struct DatagramBatcher::Private {};

std::shared_ptr<DatagramBatcher> DatagramBatcher::make(QueuePtr queue, Send send) {
    return std::make_shared<DatagramBatcher>(std::move(queue), std::move(send), Private{});
}

DatagramBatcher::DatagramBatcher(QueuePtr queue, Send send, Private)
    : queue_(std::move(queue)), send_(std::move(send)) {
    if (!queue_ || !send_) throw std::invalid_argument("DatagramBatcher needs a queue and a send");
}

void DatagramBatcher::add(std::span<const std::uint8_t> datagram, const SocketAddress& destination) {
    if (count_ == slots_.size()) {
        slots_.emplace_back();
        destinations_.push_back(destination);
    } else {
        destinations_[count_] = destination;
    }
    slots_[count_].assign(datagram.begin(), datagram.end());
    ++count_;
    if (flushPosted_) return;
    flushPosted_ = true;
    // The weak pointer lets the batcher be destroyed with a flush still posted; its pending
    // datagrams are then dropped.
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
    });
}

void DatagramBatcher::flush() {
    flushPosted_ = false;
    // Taken first: a send that re-enters adds to a fresh batch.
    std::vector<Bytes> slots;
    std::vector<SocketAddress> destinations;
    slots.swap(slots_);
    destinations.swap(destinations_);
    const std::size_t count = std::exchange(count_, 0);
    std::size_t start = 0;
    while (start < count) {
        // Only neighbours are joined, which keeps the order: destinations A, A, B, A make three
        // sends.
        std::size_t end = start + 1;
        while (end < count && destinations[end] == destinations[start]) ++end;
        send_(std::span<const Bytes>(slots.data() + start, end - start), destinations[start]);
        start = end;
    }
    // A nonzero count means a send added datagrams, and swapping would replace them with the old
    // batch.
    if (count_ == 0) {
        // Keeps the buffers for the next turn.
        slots_.swap(slots);
        destinations_.swap(destinations);
    }
}

} // namespace ombrel
