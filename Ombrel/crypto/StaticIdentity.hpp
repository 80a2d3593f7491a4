#pragma once

#include "Ombrel/crypto/X25519PrivateKey.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace ombrel {

// This end's long-term X25519 identity. It only exists for bytes that form a valid key, so its
// public key is always there. The private bytes are wiped when the value is released.
class StaticIdentity {
public:
    static constexpr std::size_t keySize = X25519PrivateKey::keySize;

    // Throws CryptoError(invalidKey) unless `rawPrivateKey` is 32 bytes; stores them unchanged.
    explicit StaticIdentity(std::span<const std::uint8_t> rawPrivateKey) : key_(rawPrivateKey) {}
    static StaticIdentity generate() { return StaticIdentity(X25519PrivateKey::generate()); }

    std::span<const std::uint8_t, keySize> rawPrivateKey() const { return key_.rawRepresentation(); }
    const X25519PrivateKey::PublicKey& publicKey() const { return key_.publicKey(); }
    const X25519PrivateKey& privateKey() const { return key_; }

    // The agreement of this identity with a peer's long-term key, as privateKey().sharedSecret
    // gives it. The same few peers come back (a host's trusted phones, a phone's pinned host), so
    // the last few results are kept and a returning peer's handshake costs one X25519 operation
    // less. Keeping them exposes nothing more: the private key beside them derives each again at
    // will. A refused key is not kept; it throws each time. Safe to call from several threads;
    // copies of an identity share what it keeps.
    void agreement(std::span<const std::uint8_t> peerKey, std::span<std::uint8_t, keySize> out) const;

    friend bool operator==(const StaticIdentity& a, const StaticIdentity& b) { return a.key_ == b.key_; }

    // How many peers' agreements are kept; the one kept longest gives way to a new one.
    static constexpr std::size_t keptAgreements = 16;

private:
    class Agreements;

    explicit StaticIdentity(X25519PrivateKey key) : key_(std::move(key)) {}

    X25519PrivateKey key_;
    std::shared_ptr<Agreements> agreements_ = makeAgreements();

    static std::shared_ptr<Agreements> makeAgreements();
};

} // namespace ombrel
