#pragma once

#include "Ombrel/control/ControlListener.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/WaitableLog.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// A small Mac-side host built from the library's listener, for tests of real connections and of
// the client tool. It listens on a free port, admits a phone whose key it trusts or that proves
// the current pairing secret (which it then trusts; the secret is single-use), refuses others
// with `refusalText`, answers ping with pong and records what happens. Runs on threads of its own.
class TestControlHost {
public:
    static constexpr const char* refusalText = "Not trusted.";

    struct Options {
        std::uint16_t port = 0;
        std::optional<std::string> serviceName;
        std::shared_ptr<ServiceAdvertiser> advertiser;
        // Greets each ready phone with sessionReady, as a real host does.
        bool sendsSessionReady = false;
        // The pages that answer listApps.
        std::vector<AppsPage> appPages;
        // Called on the host's queue with every connection the listener hands over, before the
        // host starts it.
        std::function<void(const std::shared_ptr<ControlConnection>&)> onConnection;
        // What a phone that is neither trusted nor pairing is refused with.
        std::string refusalText = TestControlHost::refusalText;
    };

    TestControlHost() : TestControlHost(Options{}) {}
    // Returns once listening; throws std::runtime_error when the listener fails.
    explicit TestControlHost(Options options);
    ~TestControlHost();
    TestControlHost(const TestControlHost&) = delete;
    TestControlHost& operator=(const TestControlHost&) = delete;

    std::uint16_t port() const { return port_; }
    Bytes publicKey() const;
    const DeviceInfo& device() const { return device_; }

    // Offers a new pairing secret and returns the link that carries it (host 127.0.0.1).
    std::string beginPairing();
    void trust(const Bytes& phoneKey);
    bool isTrusted(const Bytes& phoneKey) const;

    const WaitableLog<PeerInfo>& readyPeers() const { return readyPeers_; }
    const WaitableLog<ControlMessage>& messages() const { return messages_; }
    // The reason of every connection's final event.
    const WaitableLog<std::optional<std::string>>& closedReasons() const { return closedReasons_; }
    void sendToAll(const ControlMessage& message);

private:
    HandshakeDecision authorize(const HandshakeHello& hello);
    void handleListenerEvent(const ControlListener::Event& event);
    void handleConnectionEvent(const std::shared_ptr<ControlConnection>& connection, const ControlConnection::Event& event);

    Options options_;
    ThreadPool pool_{2};
    QueuePtr mainQueue_;
    StaticIdentity identity_ = StaticIdentity::generate();
    DeviceInfo device_;
    std::shared_ptr<ControlListener> listener_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_; // guards the two below; the trust decision runs on connection queues
    std::vector<Bytes> trusted_;
    std::optional<SecretBytes> secret_;

    // The connections not finished yet, on mainQueue_: a finished one is let go at once.
    std::vector<std::shared_ptr<ControlConnection>> connections_;
    WaitableLog<ControlListener::Event> listenerEvents_; // ready and failed only
    WaitableLog<PeerInfo> readyPeers_;
    WaitableLog<ControlMessage> messages_;
    WaitableLog<std::optional<std::string>> closedReasons_;
};

} // namespace ombrel
