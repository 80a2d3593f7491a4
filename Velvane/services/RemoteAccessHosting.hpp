#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/control/ControlTransport.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace velvane {

// The shared UDP endpoint that carries every away-from-home session and its media datagrams.
class RemoteMediaEndpoint {
public:
    virtual ~RemoteMediaEndpoint() = default;

    // Media datagrams of connection `connectionID` go to `handler` on `queue`, replacing an earlier
    // handler; nothing is stored when the endpoint has no such connection.
    virtual void setMediaHandler(std::uint64_t connectionID, ombrel::QueuePtr queue,
                                 std::function<void(std::span<const std::uint8_t>)> handler) = 0;
    // Sends the datagrams, in order, on the connection's current path; dropped when it has none.
    virtual void sendMediaBatch(std::vector<ombrel::Bytes> datagrams, std::uint64_t connectionID) = 0;
};

// Admits phones from away from home and hands each admitted session to the server.
// Confined to the main queue.
class RemoteAccessHosting {
public:
    // What the menu and the guide show of remote access.
    enum class Status { starting, ready, noPublicAddress, signInToICloud, unavailableInThisBuild, error };

    // One admitted session: its reliable stream (a control transport not yet started), the stream's
    // connection identifier on the endpoint, and the endpoint that carries it.
    struct Session {
        ombrel::ControlTransportPtr stream;
        std::uint64_t connectionID = 0;
        std::shared_ptr<RemoteMediaEndpoint> endpoint;
    };
    using SessionHandler = std::function<void(Session)>;

    virtual ~RemoteAccessHosting() = default;

    virtual Status status() const = 0;
    // Starts admitting sessions, each handed to `onSession` on the main queue. Does nothing while
    // running, so a start that failed earlier is tried again on the next call. Failures show only
    // in status().
    virtual void start(SessionHandler onSession) = 0;
    // Called on the main queue after each assignment of the status, changed or not.
    virtual void setStatusObserver(std::function<void(Status)> observer) { (void)observer; }
};

} // namespace velvane
