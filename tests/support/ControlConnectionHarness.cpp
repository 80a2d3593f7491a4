/*
 * Joins a phone end and a Mac end of a control connection in memory and sorts what each one
 * reports. A test makes an end, starts it and then runs the simulated clock; connectBoth does this
 * for the pair. Events collect in one vector per side, and the static readers pick the ready
 * event, the final event or the messages out of such a vector. The raw helpers build and open
 * frames for a test that plays one end by hand.
 */
#include "support/ControlConnectionHarness.hpp"

#include "Ombrel/protocol/Framing.hpp"
#include "Ombrel/control/HandshakeHello.hpp"

#include <gtest/gtest.h>

namespace ombrel {

ControlConnectionHarness::ControlConnectionHarness() {
    std::tie(phoneTransport, macTransport) = InMemoryControlTransport::makePair("192.0.2.10", "192.0.2.20");
}

Bytes ControlConnectionHarness::macPublicKey() const {
    return Bytes(macIdentity.publicKey().begin(), macIdentity.publicKey().end());
}

Bytes ControlConnectionHarness::phonePublicKey() const {
    return Bytes(phoneIdentity.publicKey().begin(), phoneIdentity.publicKey().end());
}

std::shared_ptr<ControlConnection> ControlConnectionHarness::makeMac() {
    // The lambda looks up decide at each call, so a test may replace it even after makeMac. The
    // hello is recorded before the decision, so refused hellos are listed too.
    auto role = ControlRole::server([this](const HandshakeHello& hello) {
        authorizedHellos.push_back(hello);
        return decide(hello);
    });
    mac = ControlConnection::make(macTransport, std::move(role), macIdentity, macDevice, clock);
    return mac;
}

std::shared_ptr<ControlConnection> ControlConnectionHarness::makePhone(std::optional<Bytes> pinnedKey,
                                                                       std::optional<SecretBytes> pairingSecret) {
    auto role = ControlRole::client(pinnedKey ? *pinnedKey : macPublicKey(), std::move(pairingSecret));
    phone = ControlConnection::make(phoneTransport, std::move(role), phoneIdentity, phoneDevice, clock);
    return phone;
}

void ControlConnectionHarness::startMac() {
    // Needs makeMac first, as mac is null until then. The callback holds a plain pointer to this
    // harness, which must stay in place while events can still arrive.
    mac->start(mainQueue, [this](const Event& e) { macEvents.push_back(e); });
}

void ControlConnectionHarness::startPhone() {
    phone->start(mainQueue, [this](const Event& e) { phoneEvents.push_back(e); });
}

void ControlConnectionHarness::connectBoth(std::optional<SecretBytes> pairingSecret) {
    makeMac();
    makePhone(std::nullopt, std::move(pairingSecret));
    startMac();
    startPhone();
    run();
}

std::optional<ControlConnection::Ready> ControlConnectionHarness::readyOf(const std::vector<Event>& events) {
    for (const auto& e : events) {
        if (auto ready = std::get_if<ControlConnection::Ready>(&e)) return *ready;
    }
    return std::nullopt;
}

std::optional<ControlConnectionHarness::Event> ControlConnectionHarness::finalOf(const std::vector<Event>& events) {
    std::optional<Event> found;
    for (const auto& e : events) {
        if (!e.isFinal()) continue;
        EXPECT_FALSE(found.has_value()) << "more than one final event";
        found = e;
    }
    if (found) {
        // A found event means the vector is not empty, so back() is valid. Events of ready, final,
        // message fail here, because the last one is not final.
        EXPECT_TRUE(events.back().isFinal()) << "an event followed the final one";
    }
    return found;
}

std::vector<ControlMessage> ControlConnectionHarness::messagesOf(const std::vector<Event>& events) {
    std::vector<ControlMessage> messages;
    for (const auto& e : events) {
        if (auto m = std::get_if<ControlConnection::Message>(&e)) messages.push_back(m->message);
    }
    return messages;
}

namespace raw {

Bytes framed(const Bytes& payload) { return Framing::frame(payload); }

// Drops the four bytes that precede the payload, so a 10-byte frame gives 6 bytes.
Bytes payloadOf(const Bytes& frame) {
    EXPECT_GE(frame.size(), 4u);
    return Bytes(frame.begin() + 4, frame.end());
}

Bytes publicKey(const X25519PrivateKey& key) { return Bytes(key.publicKey().begin(), key.publicKey().end()); }

Bytes hello(const DeviceInfo& device, const Bytes& staticKey, const Bytes& ephemeralKey,
            std::optional<Bytes> pairingProof, std::optional<std::string> error) {
    return HandshakeHello{device, staticKey, ephemeralKey, std::move(pairingProof), std::move(error)}.encoded();
}

} // namespace raw

} // namespace ombrel
