/*
 * Builds the server's network objects on the one thread pool that the factory holds. The listener
 * comes back behind an adapter, so callers see the ListenerHandle interface, while media servers
 * and connections keep their library types. Making a listener does not call its start: the caller
 * does that later through the handle, passing the queue and the handler for events.
 */
#include "Velvane/server/SocketServerNetwork.hpp"

namespace velvane {
namespace {

class SocketListener final : public ListenerHandle {
public:
    explicit SocketListener(std::shared_ptr<ombrel::ControlListener> listener) : listener_(std::move(listener)) {}
    void start(ombrel::QueuePtr eventQueue, ombrel::ControlListener::Handler handler) override {
        listener_->start(std::move(eventQueue), std::move(handler));
    }
    void stop() override { listener_->stop(); }

private:
    // Shared ownership keeps the listener alive for as long as the handle exists, so the caller
    // needs to hold only the handle.
    std::shared_ptr<ombrel::ControlListener> listener_;
};

} // namespace

std::shared_ptr<ListenerHandle> SocketServerNetwork::makeListener(std::uint16_t port,
                                                                  std::optional<std::string> serviceName,
                                                                  ombrel::StaticIdentity identity,
                                                                  ombrel::DeviceInfo device,
                                                                  ombrel::ControlListener::Authorize authorize) {
    return std::make_shared<SocketListener>(ombrel::ControlListener::make(
        pool_, port, std::move(serviceName), std::move(identity), std::move(device),
        std::move(authorize)));
}

std::shared_ptr<ombrel::MediaServer> SocketServerNetwork::makeMediaServer(std::uint16_t port) {
    return ombrel::MediaServer::create(pool_, port);
}

std::shared_ptr<ombrel::ControlConnection> SocketServerNetwork::makeConnection(ombrel::ControlTransportPtr stream,
                                                                               ombrel::ControlRole role,
                                                                               ombrel::StaticIdentity identity,
                                                                               ombrel::DeviceInfo device) {
    // The pool is the last argument here, while the listener and the media server take it first.
    return ombrel::ControlConnection::make(std::move(stream), std::move(role), std::move(identity),
                                           std::move(device), pool_);
}

} // namespace velvane
