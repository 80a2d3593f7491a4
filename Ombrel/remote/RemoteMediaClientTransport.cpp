/*
 * Carries one connection's media datagrams between a MediaClient and the shared endpoint. start
 * registers a handler under the connection ID, send passes datagrams out under the same ID, and
 * cancel silences both directions for good.
 */
#include "Ombrel/remote/RemoteMediaClientTransport.hpp"

namespace ombrel {

RemoteMediaClientTransport::RemoteMediaClientTransport(QueuePtr clientQueue, std::shared_ptr<RemoteEndpoint> endpoint,
                                                       std::uint64_t connectionID)
    : clientQueue_(std::move(clientQueue)), endpoint_(std::move(endpoint)), connectionID_(connectionID) {}

void RemoteMediaClientTransport::start(Handlers handlers) {
    if (cancelled_) return;
    handlers_ = std::move(handlers);
    // The handler holds only a weak reference, so registering it does not keep this transport
    // alive; datagrams that arrive after it is gone are dropped.
    std::weak_ptr<RemoteMediaClientTransport> weak = weak_from_this();
    endpoint_->setMediaHandler(connectionID_, clientQueue_, [weak](Bytes datagram) {
        auto self = weak.lock();
        if (self && !self->cancelled_ && self->handlers_.datagram) self->handlers_.datagram(datagram);
    });
}

void RemoteMediaClientTransport::send(std::span<const std::uint8_t> datagram) {
    if (cancelled_) return;
    endpoint_->sendMedia(Bytes(datagram.begin(), datagram.end()), connectionID_);
}

void RemoteMediaClientTransport::cancel() {
    // The flag is never reset: a later start or send does nothing, and datagrams still reaching
    // the handler are ignored.
    cancelled_ = true;
    handlers_ = {};
}

std::shared_ptr<MediaClient> RemoteMediaClientTransport::makeClient(QueueFactory& queues,
                                                                    std::shared_ptr<RemoteEndpoint> endpoint,
                                                                    std::uint64_t connectionID, std::uint32_t sessionID,
                                                                    const SessionKeys& keys,
                                                                    MediaClient::SubscribeCounter counter) {
    auto queue = queues.makeQueue("Ombrel.MediaClient");
    // Transport and client get the same queue, so datagrams are handed over where the client runs.
    auto transport = std::make_shared<RemoteMediaClientTransport>(queue, std::move(endpoint), connectionID);
    return std::make_shared<MediaClient>(queue, std::move(transport), sessionID, keys, std::move(counter));
}

} // namespace ombrel
