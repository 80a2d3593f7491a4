#pragma once

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/control/NetworkEndpoint.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::client {

// One control connection to a host, driven from a command's thread: connect, then send and wait
// for messages. Events arrive on a queue of the pool; the waiting calls block with a bound.
// Shared, so that events arriving after the command let go find it gone and do nothing.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    struct Plan {
        std::vector<NetworkEndpoint> endpoints; // tried in order until one answers
        ControlRole role;
        StaticIdentity identity;
        DeviceInfo device;
        // A stream already made (away from home: punched through the rendezvous), used instead
        // of the endpoints.
        ControlTransportPtr transport = nullptr;
    };

    ClientSession(ThreadPool& pool, Plan plan);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Called on the event queue with every event of the connection that counts, in arrival order:
    // `ready`, each `message`, then the final event (a failed attempt followed by another address is
    // not told). It runs before the waiting calls below see the event, so what it prints comes
    // first. Set it before connect().
    void onEvent(std::function<void(const ControlConnection::Event&)> handler) { onEvent_ = std::move(handler); }

    // Reaches ready through the first endpoint that answers. False when the host refused the
    // phone, every endpoint failed or `timeout` passed; failure() then says why.
    bool connect(std::chrono::milliseconds timeout);
    const std::optional<ControlConnection::Ready>& ready() const { return ready_; }
    std::shared_ptr<ControlConnection> connection() const { return connection_; }
    std::optional<std::string> failure() const;

    // Waits until `count` messages came in all, or the connection ended, or `timeout` passed.
    bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout);
    std::size_t messageCount() const;

    // Closes, after handing over `last` when given, and waits for the final event.
    void close(std::optional<ControlMessage> last, std::chrono::milliseconds timeout);
    // The connection's final event once it came.
    std::optional<ControlConnection::Event> finalEvent() const;

private:
    void startAttempt(std::size_t index);
    void handle(std::size_t attempt, const ControlConnection::Event& event);

    ThreadPool& pool_;
    Plan plan_;
    QueuePtr events_;
    std::function<void(const ControlConnection::Event&)> onEvent_;
    std::shared_ptr<ControlConnection> connection_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t attempt_ = 0;
    std::optional<ControlConnection::Ready> ready_;
    std::size_t messages_ = 0;
    std::optional<ControlConnection::Event> final_;
    std::optional<std::string> lastFailure_;
};

// The line a command prints once the connection is ready: "ready <name> id=<id> key=<key>".
std::string describeReady(const ControlConnection::Ready& ready);
// The line a command prints for a final event: "closed", "closed: <reason>", "rejected: <reason>".
std::string describeFinal(const ControlConnection::Event& event);

} // namespace ombrel::client
