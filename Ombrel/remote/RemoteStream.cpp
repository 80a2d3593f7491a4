/*
 * Presents a ReliableStream as a control transport with state, viability, send and receive
 * callbacks. Calls that touch the stream post to its queue and work there; results normally go to
 * the callback queue that start supplies. Until then, finished sends and a requested receive wait,
 * and start releases them after the first state report. Stream events and new receives meet in
 * servePendingReceive, which answers the one waiting receive. cancel is final.
 */
#include "Ombrel/remote/RemoteStream.hpp"

#include <system_error>

namespace ombrel {

std::shared_ptr<RemoteStream> RemoteStream::create(SocketAddress remoteAddress, std::uint64_t connectionID,
                                                   std::shared_ptr<ReliableStream> stream, QueuePtr streamQueue) {
    std::shared_ptr<RemoteStream> remote(
        new RemoteStream(std::move(remoteAddress), connectionID, std::move(stream), std::move(streamQueue)));
    // The object owns the stream, so a strong reference in the stream's handler would form a
    // cycle. The handler is set here, not in the constructor, because a weak pointer needs the
    // shared pointer to exist first.
    std::weak_ptr<RemoteStream> weak = remote;
    remote->stream_->setEventHandler([weak](const ReliableStream::Event& event) {
        if (auto self = weak.lock()) self->handleStreamEvent(event);
    });
    return remote;
}

RemoteStream::RemoteStream(SocketAddress remoteAddress, std::uint64_t connectionID,
                           std::shared_ptr<ReliableStream> stream, QueuePtr streamQueue)
    : remoteAddress_(std::move(remoteAddress)), connectionID_(connectionID), stream_(std::move(stream)),
      streamQueue_(std::move(streamQueue)) {}

TransportError RemoteStream::transportError(ReliableStreamError error) {
    std::errc code = std::errc::not_connected;
    switch (error) {
    case ReliableStreamError::timedOut: code = std::errc::timed_out; break;
    case ReliableStreamError::reset: code = std::errc::connection_reset; break;
    case ReliableStreamError::aborted: code = std::errc::connection_aborted; break;
    case ReliableStreamError::closed: code = std::errc::not_connected; break;
    }
    return TransportError{std::make_error_code(code), describe(error)};
}

std::optional<std::string> RemoteStream::remoteHost() const {
    return remoteAddress_.endpoint().host;
}

void RemoteStream::toCallback(std::function<void()> work) {
    callbackQueue_->post(std::move(work));
}

void RemoteStream::start(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler) {
    auto self = shared_from_this();
    streamQueue_->post([self, queue = std::move(queue), stateHandler = std::move(stateHandler),
                        viabilityHandler = std::move(viabilityHandler)]() mutable {
        self->performStart(std::move(queue), std::move(stateHandler), std::move(viabilityHandler));
    });
}

void RemoteStream::performStart(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler) {
    // Only the first start with a queue takes effect, and none does after cancel.
    if (isCancelled_ || callbackQueue_ || !queue) return;
    callbackQueue_ = std::move(queue);
    stateHandler_ = std::move(stateHandler);
    viabilityHandler_ = std::move(viabilityHandler);
    ControlTransportState state = ControlTransportState::ready();
    // The stream may have failed before start, when no state handler was there to hear of it; the
    // failure is then reported here instead of ready.
    if (stream_->isClosed() && stream_->closeError()) {
        state = ControlTransportState::failed(transportError(*stream_->closeError()));
    }
    if (stateHandler_) toCallback([handler = stateHandler_, state] { handler(state); });
    // Posted after the state, so on a queue that runs in order the owner hears the state before
    // these sends.
    for (auto& completion : unstartedSendCompletions_) toCallback(std::move(completion));
    unstartedSendCompletions_.clear();
    servePendingReceive();
}

void RemoteStream::send(Bytes content, SendCompletion completion) {
    auto self = shared_from_this();
    streamQueue_->post([self, content = std::move(content), completion = std::move(completion)]() mutable {
        self->performSend(std::move(content), std::move(completion));
    });
}

void RemoteStream::performSend(Bytes content, SendCompletion completion) {
    if (isCancelled_) {
        auto error = transportError(ReliableStreamError::closed);
        // Before start there is no callback queue, so the refusal runs directly on the stream
        // queue.
        if (callbackQueue_) {
            toCallback([completion = std::move(completion), error] {
                if (completion) completion(error);
            });
        } else if (completion) {
            completion(error);
        }
        return;
    }
    std::weak_ptr<RemoteStream> weak = weak_from_this();
    stream_->write(std::move(content), [weak, completion = std::move(completion)](
                                           std::optional<ReliableStreamError> error) mutable {
        std::optional<TransportError> result;
        if (error) result = transportError(*error);
        auto deliver = [completion = std::move(completion), result] {
            if (completion) completion(result);
        };
        // The order matters: once started, completions go to the callback queue even after cancel.
        // If the object is gone, or was cancelled before start, they run at once; otherwise they
        // wait for start.
        auto self = weak.lock();
        if (!self) return deliver();
        if (self->callbackQueue_) return self->toCallback(std::move(deliver));
        if (self->isCancelled_) return deliver();
        self->unstartedSendCompletions_.push_back(std::move(deliver));
    });
}

void RemoteStream::receive(std::size_t maximumLength, ReceiveCompletion completion) {
    auto self = shared_from_this();
    streamQueue_->post([self, maximumLength, completion = std::move(completion)]() mutable {
        if (self->isCancelled_) return;
        // Holds one receive at a time: a new one replaces the waiting one, whose completion is
        // then not called.
        self->pendingReceive_ = PendingReceive{maximumLength, std::move(completion)};
        self->servePendingReceive();
    });
}

void RemoteStream::cancel() {
    auto self = shared_from_this();
    streamQueue_->post([self] { self->performCancel(); });
}

void RemoteStream::performCancel() {
    if (isCancelled_) return;
    // Set before finish, so events or completions that finish causes already see the cancelled
    // state.
    isCancelled_ = true;
    stream_->finish();
    // Taken out for the final report; work already posted carries its own handler copy and does
    // not need these members.
    auto stateHandler = std::move(stateHandler_);
    stateHandler_ = nullptr;
    viabilityHandler_ = nullptr;
    // A waiting receive is dropped without calling its completion.
    pendingReceive_.reset();
    // Never started, so the held sends have no queue to go to and complete here with the results
    // they already carry.
    if (!callbackQueue_) {
        auto completions = std::move(unstartedSendCompletions_);
        unstartedSendCompletions_.clear();
        for (auto& completion : completions) completion();
    }
    if (stateHandler) toCallback([stateHandler] { stateHandler(ControlTransportState::cancelled()); });
}

void RemoteStream::activity(std::function<void(StreamActivity)> body) {
    auto self = shared_from_this();
    streamQueue_->post([self, body = std::move(body)] {
        // Runs on the stream queue, not the callback queue, and also works before start and after
        // cancel.
        if (body) body(self->stream_->activity());
    });
}

void RemoteStream::handleStreamEvent(const ReliableStream::Event& event) {
    // Observers see the event even after cancel; the handlers below do not.
    for (const auto& observer : observers_) observer(event);
    if (isCancelled_) return;
    if (const auto* closed = std::get_if<ReliableStream::Closed>(&event)) {
        // A close without an error reports no state; the owner learns of it through a receive.
        if (closed->error && stateHandler_) {
            toCallback([handler = stateHandler_, error = transportError(*closed->error)] {
                handler(ControlTransportState::failed(error));
            });
        }
        servePendingReceive();
    } else if (std::holds_alternative<ReliableStream::Readable>(event)) {
        servePendingReceive();
    } else if (const auto* viability = std::get_if<ReliableStream::ViabilityChanged>(&event)) {
        if (viabilityHandler_) {
            toCallback([handler = viabilityHandler_, viable = viability->isViable] { handler(viable); });
        }
    }
}

void RemoteStream::servePendingReceive() {
    if (!pendingReceive_ || !callbackQueue_) return;
    // Capped so that the cast cannot turn a huge length negative.
    auto maximum = static_cast<std::int64_t>(std::min<std::size_t>(pendingReceive_->maximumLength, INT64_MAX));
    auto deliver = [this](std::optional<Bytes> bytes, bool isComplete, std::optional<TransportError> error) {
        auto completion = std::move(pendingReceive_->completion);
        pendingReceive_.reset();
        toCallback([completion = std::move(completion), bytes = std::move(bytes), isComplete, error]() mutable {
            if (completion) completion(std::move(bytes), isComplete, error);
        });
    };
    // Bytes come first, then the end, then the error, so data still readable after a close is
    // delivered before the close is reported. The end is tested after the read, so the last bytes
    // can carry the completion flag. When none applies, the receive keeps waiting for the next
    // event.
    if (auto bytes = stream_->read(maximum)) return deliver(std::move(bytes), stream_->isAtEnd(), std::nullopt);
    if (stream_->isAtEnd()) return deliver(std::nullopt, true, std::nullopt);
    if (stream_->isClosed()) {
        // A close without a stored error is reported as closed, which transportError maps to
        // not_connected.
        return deliver(std::nullopt, true, transportError(stream_->closeError().value_or(ReliableStreamError::closed)));
    }
}

} // namespace ombrel
