#pragma once

#include "Ombrel/control/ControlListener.hpp"
#include "Ombrel/media/MediaServer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velvane {

// A control listener as the server drives it: started once with the main queue, stopped on
// restart or failure.
class ListenerHandle {
public:
    virtual ~ListenerHandle() = default;
    virtual void start(ombrel::QueuePtr eventQueue, ombrel::ControlListener::Handler handler) = 0;
    virtual void stop() = 0;
};

// Makes the server's sockets: the control listener and the media server. The production one opens
// real sockets on the thread pool; tests hand the server listeners and media servers they drive.
class ServerNetwork {
public:
    virtual ~ServerNetwork() = default;

    // Throws ombrel::ControlListener::Error when the system refuses a listening socket.
    virtual std::shared_ptr<ListenerHandle> makeListener(std::uint16_t port, std::optional<std::string> serviceName,
                                                         ombrel::StaticIdentity identity, ombrel::DeviceInfo device,
                                                         ombrel::ControlListener::Authorize authorize) = 0;
    // Throws ombrel::MediaServerError when the socket cannot be made.
    virtual std::shared_ptr<ombrel::MediaServer> makeMediaServer(std::uint16_t port) = 0;
    // A server-role connection over an away-from-home stream.
    virtual std::shared_ptr<ombrel::ControlConnection> makeConnection(ombrel::ControlTransportPtr stream,
                                                                      ombrel::ControlRole role,
                                                                      ombrel::StaticIdentity identity,
                                                                      ombrel::DeviceInfo device) = 0;
};

} // namespace velvane
