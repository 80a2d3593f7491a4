#pragma once

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/protocol/DeviceInfo.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "support/InMemoryControlTransport.hpp"
#include "support/SimulatedClock.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace ombrel {

// A phone-side (client) and a host-side (server) control connection over an in-memory transport
// pair on simulated queues, recording every event each side delivers. Either side may be left
// out and played by hand through its transport.
struct ControlConnectionHarness {
    using Event = ControlConnection::Event;

    SimulatedClock clock;
    QueuePtr mainQueue = clock.makeQueue("main");
    StaticIdentity macIdentity = StaticIdentity::generate();
    StaticIdentity phoneIdentity = StaticIdentity::generate();
    DeviceInfo macDevice{"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Studio", DeviceInfo::Platform::macOS, 5};
    DeviceInfo phoneDevice{"9B2D4C1A-1111-4E3B-8D55-0A0B0C0D0E0F", "Pocket", DeviceInfo::Platform::iOS, 5};

    std::shared_ptr<InMemoryControlTransport> phoneTransport; // carries the phone's end
    std::shared_ptr<InMemoryControlTransport> macTransport;   // carries the Mac's end
    std::shared_ptr<ControlConnection> phone;
    std::shared_ptr<ControlConnection> mac;
    std::vector<Event> phoneEvents;
    std::vector<Event> macEvents;

    // The host's trust decision; records each hello it is asked about. Accepts by default.
    std::vector<HandshakeHello> authorizedHellos;
    std::function<HandshakeDecision(const HandshakeHello&)> decide = [](const HandshakeHello&) {
        return HandshakeDecision::accept();
    };

    ControlConnectionHarness();

    Bytes macPublicKey() const;
    Bytes phonePublicKey() const;

    std::shared_ptr<ControlConnection> makeMac();
    // Pins the host's real key unless another is given.
    std::shared_ptr<ControlConnection> makePhone(std::optional<Bytes> pinnedKey = std::nullopt,
                                                 std::optional<SecretBytes> pairingSecret = std::nullopt);
    void startMac();
    void startPhone();
    // Makes and starts both ends and runs until nothing more is due now.
    void connectBoth(std::optional<SecretBytes> pairingSecret = std::nullopt);

    void run() { clock.runUntilIdle(); }

    static bool isReady(const Event& e) { return std::holds_alternative<ControlConnection::Ready>(e); }
    static std::optional<ControlConnection::Ready> readyOf(const std::vector<Event>& events);
    // The one final event, or nothing; fails the test when there are several.
    static std::optional<Event> finalOf(const std::vector<Event>& events);
    static std::vector<ControlMessage> messagesOf(const std::vector<Event>& events);
};

// Frames, hellos and sealed boxes written by hand, for playing one end of a link in tests.
namespace raw {
Bytes framed(const Bytes& payload);
// The payload of a frame that a transport sent (one send is one frame in a control connection).
Bytes payloadOf(const Bytes& frame);
Bytes publicKey(const X25519PrivateKey& key);
Bytes hello(const DeviceInfo& device, const Bytes& staticKey, const Bytes& ephemeralKey,
            std::optional<Bytes> pairingProof = std::nullopt, std::optional<std::string> error = std::nullopt);
} // namespace raw

} // namespace ombrel
