// The hello exchange and key confirmation of a control connection.

#include "Ombrel/control/ControlConnection.hpp"

#include "Ombrel/control/ControlConnectionTexts.hpp"
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/crypto/CryptoLabels.hpp"
#include "Ombrel/crypto/KeySchedule.hpp"
#include "Ombrel/control/Pairing.hpp"
#include "Ombrel/protocol/RemoteService.hpp"

#include <algorithm>
#include <utility>

namespace ombrel {

namespace {
constexpr std::array<std::uint8_t, 24> makeConfirmation() {
    static_assert(cryptoLabels::kKeyConfirmationPlaintext.size() == 24);
    std::array<std::uint8_t, 24> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(cryptoLabels::kKeyConfirmationPlaintext[i]);
    }
    return bytes;
}
} // namespace

const std::array<std::uint8_t, 24> ControlConnection::keyConfirmationPlaintext = makeConfirmation();

const X25519PrivateKey& ControlConnection::ephemeralKey() {
    if (!ephemeral_) ephemeral_ = X25519PrivateKey::generate();
    return *ephemeral_;
}

Bytes ControlConnection::makeHello(std::optional<Bytes> pairingProof, std::optional<std::string> error) {
    const auto& staticKey = identity_.publicKey();
    const auto& ephemeralPublic = ephemeralKey().publicKey();
    HandshakeHello hello{device_, Bytes(staticKey.begin(), staticKey.end()),
                         Bytes(ephemeralPublic.begin(), ephemeralPublic.end()), std::move(pairingProof),
                         std::move(error)};
    return hello.encoded();
}

void ControlConnection::sendClientHello() {
    const auto& client = std::get<ControlRole::Client>(role_);
    std::optional<Bytes> proof;
    if (client.pairingSecret) {
        proof = Pairing::proof(*client.pairingSecret, identity_.publicKey(), client.serverKey);
    }
    Bytes hello = makeHello(std::move(proof), std::nullopt);
    clientHelloBytes_ = hello;
    sendFrame(hello);
    // The agreement of the two long-term keys needs nothing from the host's hello, whose key must
    // be the pinned one: it is made while that hello is on its way. A failure here is met again,
    // and reported, where the keys are derived.
    try {
        SecretBytes secret(StaticIdentity::keySize);
        identity_.agreement(client.serverKey, std::span<std::uint8_t, StaticIdentity::keySize>(secret.data(), secret.size()));
        staticSecret_ = std::move(secret);
    } catch (const std::exception&) {
        staticSecret_.reset();
    }
}

void ControlConnection::handleClientHello(std::span<const std::uint8_t> payload) {
    HandshakeHello hello = HandshakeHello::decode(payload);
    if (hello.device.protocolVersion != RemoteService::protocolVersion) {
        refuse(std::string(ControlConnectionTexts::versionMismatch));
        return;
    }
    if (hello.staticKey.size() != StaticIdentity::keySize || hello.ephemeralKey.size() != X25519PrivateKey::keySize) {
        refuse(std::string(ControlConnectionTexts::invalidHandshake));
        return;
    }
    HandshakeDecision decision = std::get<ControlRole::Server>(role_).authorize(hello);
    if (auto reject = std::get_if<HandshakeDecision::Reject>(&decision)) {
        refuse(reject->reason);
        return;
    }
    Bytes reply = makeHello(std::nullopt, std::nullopt);
    sendFrame(reply);
    SessionKeys keys = deriveSessionKeys(KeyScheduleRole::server, identity_, ephemeralKey(), hello.staticKey,
                                         hello.ephemeralKey, payload, reply);
    enterConfirming(keys, PeerInfo{hello.device, hello.staticKey});
}

// The reply carries the refusal; the connection ends once it has been handed over. A peer that
// stops reading must not keep the connection open for ever, so it also ends finalMessageWait after
// the reply was queued, with the same reason.
void ControlConnection::refuse(const std::string& reason) {
    Bytes reply = makeHello(std::nullopt, reason);
    std::weak_ptr<ControlConnection> weak = weak_from_this();
    auto end = [weak, reason] {
        if (auto self = weak.lock()) self->finish(Closed{reason});
    };
    sendFrame(reply, end);
    phase_ = Refusing{reason};
    finalMessageTimer_ = queue_->postAfter(finalMessageWait, end);
}

void ControlConnection::handleServerHello(std::span<const std::uint8_t> payload) {
    HandshakeHello hello = HandshakeHello::decode(payload);
    if (hello.error) {
        finish(Rejected{*hello.error});
        return;
    }
    const auto& client = std::get<ControlRole::Client>(role_);
    if (hello.staticKey != client.serverKey) {
        finish(Rejected{std::string(ControlConnectionTexts::identityMismatch)});
        return;
    }
    if (!clientHelloBytes_) throw CryptoError::malformedPacket();
    // The host's key is the pinned one (checked above), so the agreement made ahead is with it.
    auto staticSecret = std::exchange(staticSecret_, std::nullopt);
    SessionKeys keys =
        staticSecret && staticSecret->size() == X25519PrivateKey::keySize
            ? deriveSessionKeys(KeyScheduleRole::client, ephemeralKey(), hello.ephemeralKey,
                                std::span<const std::uint8_t, X25519PrivateKey::keySize>(staticSecret->data(),
                                                                                         X25519PrivateKey::keySize),
                                *clientHelloBytes_, payload)
            : deriveSessionKeys(KeyScheduleRole::client, identity_, ephemeralKey(), hello.staticKey,
                                hello.ephemeralKey, *clientHelloBytes_, payload);
    enterConfirming(keys, PeerInfo{hello.device, hello.staticKey});
}

// Both ends prove they derived the same keys with one sealed frame under counter 0.
void ControlConnection::enterConfirming(const SessionKeys& keys, PeerInfo peer) {
    sealer_.emplace(keys.controlSend);
    opener_.emplace(keys.controlReceive);
    phase_ = Confirming{keys, std::move(peer)};
    Bytes confirmation = sealer_->seal(keyConfirmationPlaintext, sendCounter_);
    sendFrame(confirmation);
    ++sendCounter_;
}

void ControlConnection::handleKeyConfirmation(std::span<const std::uint8_t> payload) {
    Bytes plaintext = opener_->open(payload, receiveCounter_);
    ++receiveCounter_;
    if (!std::equal(plaintext.begin(), plaintext.end(), keyConfirmationPlaintext.begin(),
                    keyConfirmationPlaintext.end())) {
        throw CryptoError::authenticationFailed();
    }
    auto confirming = std::get<Confirming>(std::move(phase_));
    phase_ = Secure{confirming.keys};
    handshakeSlot_.release();
    decoder_.setMaxFrameSize(Framing::maxFrameSize);
    deliver(Ready{std::move(confirming.peer), confirming.keys});
}

} // namespace ombrel
