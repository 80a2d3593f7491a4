#pragma once

#include "Ombrel/crypto/X25519PrivateKey.hpp"

#include <cstdint>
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

    friend bool operator==(const StaticIdentity& a, const StaticIdentity& b) { return a.key_ == b.key_; }

private:
    explicit StaticIdentity(X25519PrivateKey key) : key_(std::move(key)) {}

    X25519PrivateKey key_;
};

} // namespace ombrel
