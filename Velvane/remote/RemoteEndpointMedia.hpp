/*
 * Adapts the shared UDP endpoint to the media interface that sessions use, passing calls on with
 * their connection ID, which tells apart the sessions on that endpoint.
 */
#pragma once

#include "Velvane/services/RemoteAccessHosting.hpp"

#include "Ombrel/remote/RemoteEndpoint.hpp"

namespace velvane {

// The media path of away-from-home sessions over the one UDP endpoint.
class RemoteEndpointMedia final : public RemoteMediaEndpoint {
public:
    explicit RemoteEndpointMedia(std::shared_ptr<ombrel::RemoteEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

    void setMediaHandler(std::uint64_t connectionID, ombrel::QueuePtr queue,
                         std::function<void(std::span<const std::uint8_t>)> handler) override {
        // The endpoint hands over an owned datagram, while the handler gets a view of it. The view
        // ends with the call, so a handler that needs the bytes later must copy them.
        endpoint_->setMediaHandler(connectionID, std::move(queue),
                                   [handler = std::move(handler)](ombrel::Bytes datagram) { handler(datagram); });
    }
    void sendMediaBatch(std::vector<ombrel::Bytes> datagrams, std::uint64_t connectionID) override {
        endpoint_->sendMediaBatch(std::move(datagrams), connectionID);
    }

private:
    std::shared_ptr<ombrel::RemoteEndpoint> endpoint_;
};

} // namespace velvane
