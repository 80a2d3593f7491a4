#include "Ombrel/remote/DatagramBatcher.hpp"

#include <stdexcept>

namespace ombrel {

struct DatagramBatcher::Private {};

std::shared_ptr<DatagramBatcher> DatagramBatcher::make(QueuePtr queue, Send send) {
    return std::make_shared<DatagramBatcher>(std::move(queue), std::move(send), Private{});
}

DatagramBatcher::DatagramBatcher(QueuePtr queue, Send send, Private)
    : queue_(std::move(queue)), send_(std::move(send)) {
    if (!queue_ || !send_) throw std::invalid_argument("DatagramBatcher needs a queue and a send");
}

void DatagramBatcher::add(Bytes datagram) {
    pending_.push_back(std::move(datagram));
    if (flushPosted_) return;
    flushPosted_ = true;
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
    });
}

void DatagramBatcher::flush() {
    flushPosted_ = false;
    if (pending_.empty()) return;
    // Taken first: a send that re-enters adds to a fresh batch.
    std::vector<Bytes> batch;
    batch.swap(pending_);
    send_(batch);
    if (pending_.empty()) {
        batch.clear();
        pending_.swap(batch); // keeps the capacity for the next turn
    }
}

} // namespace ombrel
