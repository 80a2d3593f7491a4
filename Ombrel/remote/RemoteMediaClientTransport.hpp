#pragma once

#include "Ombrel/media/MediaClient.hpp"
#include "Ombrel/media/MediaClientTransport.hpp"
#include "Ombrel/remote/RemoteEndpoint.hpp"

#include <cstdint>
#include <memory>

namespace ombrel {

// A media client's carrier over the away-from-home path: the connection's media datagrams through
// the shared endpoint. Ready from the start; datagrams arrive on the client's queue.
class RemoteMediaClientTransport final : public MediaClientTransport,
                                         public std::enable_shared_from_this<RemoteMediaClientTransport> {
public:
    RemoteMediaClientTransport(QueuePtr clientQueue, std::shared_ptr<RemoteEndpoint> endpoint,
                               std::uint64_t connectionID);

    void start(Handlers handlers) override;
    bool isReady() const override { return true; }
    void send(std::span<const std::uint8_t> datagram) override;
    void cancel() override;

    // A media client on the connection's path, with a queue of its own from `queues`.
    static std::shared_ptr<MediaClient> makeClient(QueueFactory& queues, std::shared_ptr<RemoteEndpoint> endpoint,
                                                   std::uint64_t connectionID, std::uint32_t sessionID,
                                                   const SessionKeys& keys,
                                                   MediaClient::SubscribeCounter counter = nullptr);

private:
    const QueuePtr clientQueue_;
    const std::shared_ptr<RemoteEndpoint> endpoint_;
    const std::uint64_t connectionID_;
    Handlers handlers_;
    bool cancelled_ = false;
};

} // namespace ombrel
