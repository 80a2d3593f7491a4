#pragma once

#include "Ombrel/crypto/SecretBytes.hpp"

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ombrel {

// An X25519 key-agreement private key with its public key. The private bytes are wiped when the
// value is released. Used for the long-term identity (StaticIdentity) and for the per-connection
// ephemeral key.
//
// The key is loaded into its OpenSSL object once, when the value is made (which also computes the
// public key); copies share that object, which is never changed after, so a copy may be used on
// another thread. An agreement then costs only the peer's key object and the scalar multiplication.
class X25519PrivateKey {
public:
    static constexpr std::size_t keySize = 32;
    using PublicKey = std::array<std::uint8_t, keySize>;

    // A fresh key from the system's secure random generator.
    static X25519PrivateKey generate();

    // Any 32 bytes form a key (X25519 clamps them); other lengths throw CryptoError(invalidKey).
    explicit X25519PrivateKey(std::span<const std::uint8_t> rawPrivateKey);
    X25519PrivateKey(const X25519PrivateKey& other);
    X25519PrivateKey& operator=(const X25519PrivateKey& other);
    ~X25519PrivateKey();

    std::span<const std::uint8_t, keySize> rawRepresentation() const { return raw_; }
    const PublicKey& publicKey() const { return public_; }

    // The 32-byte shared secret with a peer's raw public key. Throws CryptoError(invalidKey) when
    // the peer's key is not 32 bytes or the agreement is refused: OpenSSL refuses keys of small
    // order, whose shared secret would be all zeros and so known to anyone.
    SecretBytes sharedSecret(std::span<const std::uint8_t> peerPublicKey) const;
    // The same, written into `out` without an intermediate buffer.
    void sharedSecret(std::span<const std::uint8_t> peerPublicKey, std::span<std::uint8_t, keySize> out) const;

    // Constant time.
    friend bool operator==(const X25519PrivateKey& a, const X25519PrivateKey& b);

private:
    X25519PrivateKey() = default;
    // Loads raw_ into key_ and reads the public key from it.
    void load();

    std::array<std::uint8_t, keySize> raw_{};
    PublicKey public_{};
    // One reference per copy.
    EVP_PKEY* key_ = nullptr;
};

} // namespace ombrel
