/*
 * Binds each session's sender to the flow its phone subscribed from. Public calls post their work
 * to the server's queue, where create() has the listener deliver its events too, so the sender and
 * flow tables need no lock. A datagram goes through header parsing, session lookup, opening with
 * the session's key and a sequence check before its flow is attached to the sender. Results leave
 * through emit(), which hands them to the caller's own queue.
 */
#include "Ombrel/media/MediaServer.hpp"

#include "Ombrel/media/MediaPacket.hpp"
#include "Ombrel/media/UdpMediaListener.hpp"
#include "Ombrel/runtime/StrandQueue.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <exception>

namespace ombrel {

std::shared_ptr<MediaServer> MediaServer::create(ThreadPool& pool, std::uint16_t port) {
    // Listener and server share this one strand, which is what lets handleListenerEvent() touch
    // senders_ and connections_ without locking.
    auto queue = pool.makeStrandQueue("Ombrel.MediaServer");
    auto listener = UdpMediaListener::make(queue, port);
    return std::make_shared<MediaServer>(queue, std::move(listener));
}

MediaServer::MediaServer(QueuePtr queue, std::shared_ptr<MediaListener> listener)
    : queue_(std::move(queue)), listener_(std::move(listener)) {}

MediaServer::~MediaServer() {
    // Nothing may run against this object any more; the listener stops on its own queue.
    queue_->post([listener = listener_] { listener->cancel(); });
}

void MediaServer::start(QueuePtr callbackQueue, Handler handler) {
    std::weak_ptr<MediaServer> weak = weak_from_this();
    queue_->post([weak, callbackQueue = std::move(callbackQueue), handler = std::move(handler)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // Both are stored before the listener starts, because it can report Ready or Failed from
        // inside its start(), and emit() drops events while either is unset.
        self->callbackQueue_ = std::move(callbackQueue);
        self->handler_ = std::move(handler);
        // The server owns the listener and the listener keeps this callback, so a strong pointer
        // here would make a cycle.
        self->listener_->start([weak](const MediaListener::Event& event) {
            if (auto server = weak.lock()) server->handleListenerEvent(event);
        });
    });
}

void MediaServer::stop() {
    std::weak_ptr<MediaServer> weak = weak_from_this();
    queue_->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->listener_->cancel();
        // The loop runs over a local map, so it stays valid even if cancelling a flow leads back
        // to an erase on connections_.
        auto connections = std::move(self->connections_);
        self->connections_.clear();
        for (auto& [key, flow] : connections) flow->cancel();
        self->senders_.clear();
    });
}

std::shared_ptr<MediaSender> MediaServer::registerSender(std::uint32_t sessionID, const SessionKeys& keys) {
    return registerSender(sessionID, keys, MediaSender::Numbering{});
}

std::shared_ptr<MediaSender> MediaServer::registerSender(std::uint32_t sessionID, const SessionKeys& keys,
                                                         MediaSender::Numbering start) {
    auto sender = std::make_shared<MediaSender>(sessionID, keys, start);
    std::weak_ptr<MediaServer> weak = weak_from_this();
    queue_->post([weak, sessionID, sender] {
        if (auto self = weak.lock()) self->senders_[sessionID] = sender;
    });
    return sender;
}

void MediaServer::unregister(std::uint32_t sessionID) {
    std::weak_ptr<MediaServer> weak = weak_from_this();
    queue_->post([weak, sessionID] {
        auto self = weak.lock();
        if (!self) return;
        auto found = self->senders_.find(sessionID);
        if (found == self->senders_.end()) return;
        // Taken out before the erase so that the sender can still be detached. Its flow stays in
        // connections_ and, if no other sender is bound to it, is closed by its next rejected
        // datagram.
        auto sender = std::move(found->second);
        self->senders_.erase(found);
        sender->detach();
    });
}

// Each counter is loaded separately, so the values need not belong to one instant. Their order
// here must match the member order of Statistics.
MediaServer::Statistics MediaServer::statistics() const {
    return Statistics{counters_.acceptedSubscribes.load(), counters_.malformed.load(), counters_.unauthentic.load(),
                      counters_.replayed.load(),           counters_.unexpected.load(), counters_.closedFlows.load()};
}

void MediaServer::handleListenerEvent(const MediaListener::Event& event) {
    if (const auto* ready = std::get_if<MediaListener::Ready>(&event)) {
        emit(*ready);
    } else if (const auto* failed = std::get_if<MediaListener::Failed>(&event)) {
        listener_->cancel();
        emit(*failed);
    } else if (const auto* datagram = std::get_if<MediaListener::Datagram>(&event)) {
        // The entry owns the flow, so the address used as its key cannot pass to another flow
        // while the entry exists.
        if (datagram->isNewFlow) connections_[datagram->flow.get()] = datagram->flow;
        handleDatagram(datagram->flow, datagram->bytes);
    } else if (const auto* ended = std::get_if<MediaListener::FlowEnded>(&event)) {
        connections_.erase(ended->flow);
    }
}

void MediaServer::handleDatagram(const MediaFlowPtr& flow, std::span<const std::uint8_t> bytes) {
    const auto header = MediaPacketHeader::parse(bytes);
    if (!header || bytes.size() < MediaPacket::overhead) {
        ++counters_.malformed;
    } else if (header->type != MediaPacketType::subscribe) {
        ++counters_.unexpected;
    } else if (auto found = senders_.find(header->sessionID); found == senders_.end()) {
        ++counters_.unauthentic;
    } else {
        const auto& sender = found->second;
        bool opened = false;
        try {
            MediaPacket::open(bytes, sender->receiveKey());
            opened = true;
        } catch (const std::exception&) {
            ++counters_.unauthentic;
        }
        // Checked outside the try block, so an exception from attach() or emit() is not counted as
        // unauthentic.
        if (opened) {
            // The sequence number is offered only after the packet opened; a datagram that fails
            // to open cannot move the sender's subscribe sequence forward.
            if (sender->acceptSubscribeSeq(header->seq)) {
                ++counters_.acceptedSubscribes;
                if (sender->attach(flow)) emit(Subscribed{header->sessionID});
                return;
            }
            ++counters_.replayed;
        }
    }
    // A flow bound to a session survives stray and stale datagrams; any other is closed by them.
    if (isBoundToAnySender(flow.get())) return;
    ++counters_.closedFlows;
    // `flow` refers to the pointer held by the event, so it outlives this erase. The FlowEnded
    // that may follow finds no entry and changes nothing.
    connections_.erase(flow.get());
    flow->cancel();
}

bool MediaServer::isBoundToAnySender(const MediaFlow* flow) const {
    for (const auto& [id, sender] : senders_) {
        if (sender->isBoundTo(flow)) return true;
    }
    return false;
}

void MediaServer::emit(Event event) {
    if (!callbackQueue_ || !handler_) return;
    // Handler and event are copied into the task, so an event already posted is still delivered
    // after stop() or the server's destruction.
    callbackQueue_->post([handler = handler_, event = std::move(event)] { handler(event); });
}

} // namespace ombrel
