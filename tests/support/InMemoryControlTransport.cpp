/*
 * Links two transport ends in memory, so that what one end sends lands in the other's incoming
 * buffer. Bytes go from send through deliver and the optional interceptor to the peer's inject,
 * where serveReceive matches them with the waiting receive. Callbacks run on the queue given to
 * start, except a cancel report that is asked for at once. Work posted before start is dropped,
 * but a waiting receive is kept and start serves it. Once an end is cancelled, its new sends and
 * receives complete with an error, and its peer sees the stream end.
 */
#include "support/InMemoryControlTransport.hpp"

#include <algorithm>

namespace ombrel {

std::pair<std::shared_ptr<InMemoryControlTransport>, std::shared_ptr<InMemoryControlTransport>>
InMemoryControlTransport::makePair(std::optional<std::string> firstHost, std::optional<std::string> secondHost) {
    auto first = std::make_shared<InMemoryControlTransport>();
    auto second = std::make_shared<InMemoryControlTransport>();
    // Each end holds the other weakly, so the pair forms no ownership cycle. The caller keeps both
    // alive; bytes for a destroyed peer are dropped in deliver.
    first->peer_ = second;
    second->peer_ = first;
    // The hosts are crossed, because each end reports the address of the other: the first end
    // returns secondHost.
    first->remoteHost_ = std::move(secondHost);
    second->remoteHost_ = std::move(firstHost);
    return {first, second};
}

void InMemoryControlTransport::post(std::function<void()> work) {
    if (queue_) queue_->post(std::move(work));
}

void InMemoryControlTransport::start(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler) {
    ++startCount_;
    queue_ = std::move(queue);
    stateHandler_ = std::move(stateHandler);
    viabilityHandler_ = std::move(viabilityHandler);
    // Ready is posted ahead of any bytes that arrived before start; serveReceive then picks up a
    // receive that was already waiting.
    if (readyOnStart) reportReady();
    serveReceive();
}

void InMemoryControlTransport::reportReady() {
    post([weak = weak_from_this()] {
        auto self = weak.lock();
        // Checked when the posted work runs, not when it was posted, so a cancel made in between
        // suppresses the report.
        if (self && !self->cancelled_ && self->stateHandler_) self->stateHandler_(ControlTransportState::ready());
    });
}

void InMemoryControlTransport::reportFailure(std::string description) {
    post([weak = weak_from_this(), description] {
        auto self = weak.lock();
        if (!self || self->cancelled_ || !self->stateHandler_) return;
        self->stateHandler_(ControlTransportState::failed(
            TransportError{std::make_error_code(std::errc::connection_reset), description}));
    });
}

void InMemoryControlTransport::reportViability(bool viable) {
    post([weak = weak_from_this(), viable] {
        auto self = weak.lock();
        if (self && !self->cancelled_ && self->viabilityHandler_) self->viabilityHandler_(viable);
    });
}

void InMemoryControlTransport::send(Bytes content, SendCompletion completion) {
    if (cancelled_) {
        post([completion] {
            completion(TransportError{std::make_error_code(std::errc::operation_canceled), "Operation canceled"});
        });
        return;
    }
    // Recorded before the error, hold and interceptor steps, so sent() also lists sends that fail,
    // wait or get dropped, with their original bytes. Sends made after cancel are not listed.
    sent_.push_back(content);
    if (sendError) {
        post([completion, description = *sendError] {
            completion(TransportError{std::make_error_code(std::errc::broken_pipe), description});
        });
        return;
    }
    if (holding_) {
        held_.emplace_back(std::move(content), std::move(completion));
        return;
    }
    deliver(std::move(content));
    // Completes without error even when the interceptor dropped the bytes.
    post([completion] { completion(std::nullopt); });
}

void InMemoryControlTransport::deliver(Bytes bytes) {
    if (interceptor) {
        auto replaced = interceptor(bytes);
        if (!replaced) return;
        bytes = std::move(*replaced);
    }
    if (auto peer = peer_.lock()) peer->inject(bytes);
}

void InMemoryControlTransport::holdSends(bool hold) { holding_ = hold; }

void InMemoryControlTransport::releaseHeldSends() {
    // Cleared before the loop, so a send made from the interceptor meanwhile goes straight through
    // instead of being held again.
    holding_ = false;
    auto held = std::move(held_);
    held_.clear();
    for (auto& [bytes, completion] : held) {
        deliver(std::move(bytes));
        post([completion = std::move(completion)] { completion(std::nullopt); });
    }
}

void InMemoryControlTransport::inject(const Bytes& bytes) {
    if (incomingFinished_) return;
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    serveReceive();
}

void InMemoryControlTransport::finishIncoming() {
    incomingFinished_ = true;
    serveReceive();
}

void InMemoryControlTransport::failIncoming(std::string description) {
    incomingError_ = std::move(description);
    serveReceive();
}

void InMemoryControlTransport::receive(std::size_t maximumLength, ReceiveCompletion completion) {
    lastReceiveMaximum_ = maximumLength;
    // There is one slot for a receive, so a caller waits for its completion before asking again; a
    // second call replaces the first.
    pendingReceive_ = std::move(completion);
    pendingMaximum_ = maximumLength;
    if (cancelled_) {
        auto pending = std::move(pendingReceive_);
        pendingReceive_ = nullptr;
        post([pending] {
            pending(std::nullopt, false,
                    TransportError{std::make_error_code(std::errc::operation_canceled), "Operation canceled"});
        });
        return;
    }
    serveReceive();
}

// Completes the outstanding receive on a later turn of the queue, like a real socket would.
void InMemoryControlTransport::serveReceive() {
    // servePosted_ keeps at most one serving turn posted. Bytes injected before that turn runs are
    // joined in incoming_, so the boundaries between sends are not kept.
    if (!queue_ || servePosted_ || !pendingReceive_) return;
    if (incoming_.empty() && !incomingFinished_ && !incomingError_) return;
    servePosted_ = true;
    post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->servePosted_ = false;
        if (!self->pendingReceive_ || self->cancelled_) return;
        auto completion = std::move(self->pendingReceive_);
        // The slot is emptied before the completion runs, so the completion can call receive again
        // and have the new request kept.
        self->pendingReceive_ = nullptr;
        // A failure waits until the buffered bytes have been read, and is then reported to one
        // receive and cleared.
        if (self->incomingError_ && self->incoming_.empty()) {
            auto description = *self->incomingError_;
            self->incomingError_.reset();
            completion(std::nullopt, false, TransportError{std::make_error_code(std::errc::connection_reset), description});
            return;
        }
        // With 10 bytes buffered, a maximum of 8 and a chunk limit of 3, successive receives get
        // 3, 3, 3 and 1 bytes. If the peer has finished, only the last of them reports completion;
        // with nothing buffered, the end comes without bytes.
        std::size_t count = std::min(self->incoming_.size(), self->pendingMaximum_);
        if (self->readChunkLimit > 0) count = std::min(count, self->readChunkLimit);
        std::optional<Bytes> bytes;
        if (count > 0) {
            bytes = Bytes(self->incoming_.begin(), self->incoming_.begin() + static_cast<long>(count));
            self->incoming_.erase(self->incoming_.begin(), self->incoming_.begin() + static_cast<long>(count));
        }
        bool complete = self->incomingFinished_ && self->incoming_.empty();
        completion(std::move(bytes), complete, std::nullopt);
    });
}

void InMemoryControlTransport::cancel() {
    ++cancelCount_;
    if (cancelled_) return;
    // Set before the state handler is called, so a cancel made from inside the handler is counted
    // but returns above.
    cancelled_ = true;
    // The peer sees the stream end after what was already delivered.
    if (auto peer = peer_.lock()) peer->finishIncoming();
    if (stateHandler_) {
        ++cancelledReports_;
        if (reportsCancelAtOnce) {
            stateHandler_(ControlTransportState::cancelled());
        } else {
            // Posts the handler itself, since the check of cancelled_ used by the other reports
            // would suppress this one.
            post([handler = stateHandler_] { handler(ControlTransportState::cancelled()); });
        }
    }
    auto held = std::move(held_);
    held_.clear();
    for (auto& [bytes, completion] : held) {
        post([completion = std::move(completion)] {
            completion(TransportError{std::make_error_code(std::errc::operation_canceled), "Operation canceled"});
        });
    }
    if (pendingReceive_) {
        // Taking the receive out means that a serving turn already posted finds none, so its
        // completion is called once.
        auto pending = std::move(pendingReceive_);
        pendingReceive_ = nullptr;
        post([pending] {
            pending(std::nullopt, false,
                    TransportError{std::make_error_code(std::errc::operation_canceled), "Operation canceled"});
        });
    }
}

} // namespace ombrel
