/*
 * Carries one connection from punching to its end. The first path the puncher reports creates the
 * stream and hands it to the completion; later reports only move the path, which outgoing segments
 * read at the moment they are sent. Incoming packets are sorted by kind, and stream and media
 * packets count only when they come from the current path. A failed punch, a closed stream and a
 * cancel all end in finish, which reports an error if no result was given yet and then runs the
 * finishing action.
 */
#include "Ombrel/remote/RemoteConnection.hpp"

namespace ombrel {

RemoteConnection::RemoteConnection(std::uint64_t id, RemoteRole role, Bytes token, QueuePtr queue,
                                   std::shared_ptr<StreamScheduler> scheduler,
                                   ReliableStream::Configuration streamConfiguration, Send send, Completion completion)
    : id_(id), role_(role), token_(std::move(token)), queue_(std::move(queue)), scheduler_(std::move(scheduler)),
      streamConfiguration_(streamConfiguration), send_(std::move(send)), completion_(std::move(completion)) {}

void RemoteConnection::setMediaHandler(QueuePtr queue, MediaHandler handler) {
    mediaQueue_ = std::move(queue);
    mediaHandler_ = std::move(handler);
}

void RemoteConnection::handlePuncherEvent(const HolePuncher::Event& event) {
    if (std::holds_alternative<HolePuncher::Failed>(event)) return finish(RemoteConnectError::noPath);
    const auto& address = std::get<HolePuncher::PathFound>(event).address;
    // An empty path marks the first report. The path is set before the stream is made, because the
    // stream's send callback drops segments while there is none.
    if (!path_) {
        path_ = address;
        stream_ = makeStream(address);
        if (completion_) {
            // The completion is moved out and cleared before it runs, so neither a call back into
            // this object nor a later finish can report a second result.
            auto completion = std::move(completion_);
            completion_ = nullptr;
            completion(stream_);
        }
        return;
    }
    // Compared before the path is overwritten; a repeated report of the same address sends
    // nothing.
    const bool moved = *path_ != address;
    path_ = address;
    if (moved && stream_ && !stream_->stream()->isClosed()) {
        // Asks the peer for an acknowledgement over the new path at once, so the stream learns
        // whether it carries rather than waiting for its next timer.
        const auto& reliable = stream_->stream();
        reliable->sendSegment(StreamSegment::Flags::keepalive(), reliable->nextSendOffset());
        reliable->reschedule();
    }
}

std::shared_ptr<RemoteStream> RemoteConnection::makeStream(const SocketAddress& path) {
    ReliableStream::Configuration configuration = streamConfiguration_;
    const RemoteRole other = role_ == RemoteRole::initiator ? RemoteRole::responder : RemoteRole::initiator;
    // Both sequence numbers come from the shared token and ID and differ only by role, so they
    // need no exchange: what the initiator computes for sending, the responder computes for
    // receiving.
    configuration.initialSendSequence = RemotePacket::initialSequenceNumber(token_, id_, role_);
    configuration.initialReceiveSequence = RemotePacket::initialSequenceNumber(token_, id_, other);

    // The callbacks below hold the connection weakly. It owns the stream, so a strong capture
    // would form a cycle and keep both alive.
    std::weak_ptr<RemoteConnection> weak = weak_from_this();
    auto reliable = ReliableStream::create(configuration, scheduler_, [weak](const StreamSegment& segment) {
        auto self = weak.lock();
        if (!self || !self->path_) return;
        Bytes datagram = RemotePacket{RemotePacket::Stream{self->id_, segment}}.encoded();
        self->send_(datagram, *self->path_);
    });
    auto remote = RemoteStream::create(path, id_, std::move(reliable), queue_);
    remote->addObserver([weak](const ReliableStream::Event& event) {
        auto self = weak.lock();
        if (!self) return;
        if (const auto* viability = std::get_if<ReliableStream::ViabilityChanged>(&event)) {
            // The stream losing its viability does not end the connection; the puncher is asked to
            // nominate again, and a new path comes back through handlePuncherEvent.
            if (!viability->isViable && self->puncher_) self->puncher_->renominate();
        } else if (std::holds_alternative<ReliableStream::Closed>(event)) {
            if (self->puncher_) self->puncher_->stop();
            self->finish(RemoteConnectError::cancelled);
        }
    });
    return remote;
}

void RemoteConnection::receive(const RemotePacket& packet, const SocketAddress& source) {
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, RemotePacket::Probe> || std::is_same_v<Kind, RemotePacket::ProbeAck>) {
                if (puncher_) puncher_->receive(packet, source);
            } else if constexpr (std::is_same_v<Kind, RemotePacket::Stream>) {
                // Segments from an address other than the current path are dropped, even with the
                // right connection ID.
                if (!path_ || source != *path_) return;
                if (puncher_) puncher_->noteTrafficFromPath(source);
                if (stream_) stream_->stream()->receive(kind.segment);
            } else if constexpr (std::is_same_v<Kind, RemotePacket::Media>) {
                if (!path_ || source != *path_) return;
                if (puncher_) puncher_->noteTrafficFromPath(source);
                if (mediaHandler_ && mediaQueue_) {
                    // The handler and the bytes are copied into the task, so it needs neither the
                    // packet nor this connection when it runs.
                    mediaQueue_->post([handler = mediaHandler_, bytes = kind.packet]() mutable { handler(std::move(bytes)); });
                }
            }
        },
        packet.kind);
}

void RemoteConnection::cancel() {
    if (puncher_) puncher_->stop();
    // The abort comes before finish, while the connection is still whole and its path can carry
    // the reset. If the close is also reported through the observer, finish runs twice, and the
    // second run finds both callbacks empty.
    if (stream_ && !stream_->stream()->isClosed()) stream_->stream()->abort();
    finish(RemoteConnectError::cancelled);
}

// Safe to call repeatedly, since each callback is cleared before it runs. Once a stream was
// delivered the completion is gone, so the error is reported to nobody and only the finishing
// action still matters.
void RemoteConnection::finish(RemoteConnectError error) {
    if (completion_) {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        completion(error);
    }
    if (onFinished_) {
        auto action = std::move(onFinished_);
        onFinished_ = nullptr;
        action();
    }
}

} // namespace ombrel
