/*
 * Hands one shared thread pool to each listener, media server and connection it makes. The objects
 * are returned as shared pointers and this class keeps no copy, so how long they live is up to the
 * caller.
 */
#pragma once

#include "Velvane/server/ServerNetwork.hpp"

#include "Ombrel/runtime/ThreadPool.hpp"

namespace velvane {

// The server's sockets on the process's thread pool: TCP control listener announced by DNS-SD,
// UDP media server.
class SocketServerNetwork final : public ServerNetwork {
public:
    explicit SocketServerNetwork(ombrel::ThreadPool& pool) : pool_(pool) {}

    std::shared_ptr<ListenerHandle> makeListener(std::uint16_t port, std::optional<std::string> serviceName,
                                                 ombrel::StaticIdentity identity, ombrel::DeviceInfo device,
                                                 ombrel::ControlListener::Authorize authorize) override;
    std::shared_ptr<ombrel::MediaServer> makeMediaServer(std::uint16_t port) override;
    std::shared_ptr<ombrel::ControlConnection> makeConnection(ombrel::ControlTransportPtr stream,
                                                              ombrel::ControlRole role, ombrel::StaticIdentity identity,
                                                              ombrel::DeviceInfo device) override;

private:
    // Not owned: the pool must outlive this factory, because each make call uses the reference.
    ombrel::ThreadPool& pool_;
};

} // namespace velvane
