#pragma once

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/control/ControlRole.hpp"
#include "Ombrel/control/HandshakeAdmission.hpp"
#include "Ombrel/protocol/DeviceInfo.hpp"
#include "Ombrel/control/ServiceAdvertiser.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/runtime/Logger.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Ombrel/runtime/StrandQueueFactory.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace ombrel {

namespace control_listener_event {
// Listening; the port the system listens on (the chosen one when asked for port 0).
struct Ready {
    std::uint16_t port = 0;
    bool operator==(const Ready&) const = default;
};
// The listener failed and has closed itself; it accepts nothing more.
struct Failed {
    std::string reason;
    bool addressInUse = false;
    bool operator==(const Failed&) const = default;
};
// A peer connected: a server-role connection, built but not started.
struct Connection {
    std::shared_ptr<ControlConnection> connection;
    bool operator==(const Connection&) const = default;
};
} // namespace control_listener_event

// The host's TCP listener for control connections. It listens on one port (IPv6 and IPv4), may
// announce itself by DNS-SD, and turns every accepted connection into a server-role
// ControlConnection for its owner, who starts, keeps and closes it.
//
// Connections that have not finished their handshake are limited (handshakeLimits), in total
// and per source address: one beyond either limit is closed at once, before it costs more than its
// accept, so a flood of idle connections cannot lock phones out.
//
// Socket work runs on the listener's own serial queue ("Ombrel.ControlListener"); events are
// posted to the owner's queue in the order they happened. Callbacks hold the listener weakly.
class ControlListener final : public std::enable_shared_from_this<ControlListener> {
public:
    using Ready = control_listener_event::Ready;
    using Failed = control_listener_event::Failed;
    using Connection = control_listener_event::Connection;
    struct Event : std::variant<Ready, Failed, Connection> {
        using variant::variant;
    };
    using Handler = std::function<void(const Event&)>;
    using Authorize = std::function<HandshakeDecision(const HandshakeHello&)>;

    // At most this many accepted connections may be handshaking at once, in all and from one
    // address.
    static constexpr HandshakeAdmission::Limits handshakeLimits{64, 8};

    // The system refused a listening socket; what() is its description.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Opens (but does not bind) the listening socket; throws Error when the system refuses one.
    // With a service name the listener is announced once it listens, under that name, with the
    // one TXT entry "id" = device.id; without one it is not announced. A null advertiser with a
    // service name means the system's DNS-SD service through Avahi.
    // The listener and every connection it accepts run on strands of `queues`, where their sockets
    // complete.
    static std::shared_ptr<ControlListener> make(StrandQueueFactory& queues, std::uint16_t port,
                                                 std::optional<std::string> serviceName, StaticIdentity identity,
                                                 DeviceInfo device, Authorize authorize,
                                                 std::shared_ptr<ServiceAdvertiser> advertiser = nullptr);
    ~ControlListener();
    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;

    // Binds and listens; every event goes to `handler` on `eventQueue`. Call once.
    void start(QueuePtr eventQueue, Handler handler);
    // Closes the socket and withdraws the announcement. No event follows, not even one already
    // on its way; connections handed out before are unaffected.
    void stop();

    const StaticIdentity& identity() const { return identity_; }
    const DeviceInfo& device() const { return device_; }

    struct Private;
    ControlListener(StrandQueueFactory& queues, std::uint16_t port,
                    std::optional<std::string> serviceName, StaticIdentity identity, DeviceInfo device,
                    Authorize authorize, std::shared_ptr<ServiceAdvertiser> advertiser, Private);

private:
    void listenOnQueue();
    void accept();
    void handleAccept(std::error_code error, asio::ip::tcp::socket socket, std::shared_ptr<StrandQueue> connectionQueue);
    void fail(std::error_code error);
    // Makes the key the next accepted connection gets, unless one is waiting already.
    void prepareEphemeralKeyLater();
    void prepareEphemeralKey();
    void stopOnQueue();
    void post(Event event);

    StrandQueueFactory& queues_;
    // The listener's own queue, where the acceptor completes.
    const std::shared_ptr<StrandQueue> queue_;
    const std::uint16_t port_;
    const std::optional<std::string> serviceName_;
    const StaticIdentity identity_;
    const DeviceInfo device_;
    const Authorize authorize_;
    Logger log_;

    // Set once by start(), then read-only.
    bool started_ = false;
    QueuePtr eventQueue_;
    Handler handler_;

    // On queue_ once started.
    asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    bool advertising_ = false;
    bool finished_ = false;
    bool refusing_ = false; // logged once until a connection is admitted again
    // The next accepted connection's ephemeral key, made when listening starts and after each
    // handshake ends, so that a connection does not wait for it. Each key goes to one connection only.
    std::optional<X25519PrivateKey> nextEphemeral_;
    const std::shared_ptr<HandshakeAdmission> admission_ = HandshakeAdmission::make(handshakeLimits);

    // Read on the event queue: events in flight when stop() is called, or when the listener is
    // destroyed, are dropped.
    const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace ombrel
