/*
 * Derives the four keys of a connection from two X25519 agreements and the two hello messages.
 * Both public overloads fill one 64-byte buffer, and differ in whether its static half is computed
 * here or handed in. The shared tail hashes the hellos into a salt, extracts one pseudorandom key
 * from buffer and salt, and expands it once per label. The role matters only at the very end: both
 * ends compute the same four keys and file them under opposite names.
 */
#include "Ombrel/crypto/KeySchedule.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/CryptoLabels.hpp"
#include "Ombrel/crypto/OpenSSLHandles.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

namespace ombrel {
namespace {

// Wipes the input key material however the derivation ends.
struct KeyMaterial {
    // Bytes 0 to 31 take the ephemeral agreement and bytes 32 to 63 the static one. Both ends must
    // keep this order, or they derive different keys.
    std::array<std::uint8_t, 2 * X25519PrivateKey::keySize> bytes{};
    ~KeyMaterial() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Feeds both hellos into one running hash, which equals hashing their concatenation without
// building it. No length or separator goes in between, so the client's bytes must come first on
// both ends, whichever role is calling.
Sha256Digest transcriptHash(std::span<const std::uint8_t> clientHello, std::span<const std::uint8_t> serverHello) {
    openssl::MdContext ctx(openssl::check(EVP_MD_CTX_new(), "create a digest context"));
    openssl::check(EVP_DigestInit_ex(ctx.get(), &openssl::sha256Digest(), nullptr), "start SHA-256");
    openssl::check(EVP_DigestUpdate(ctx.get(), clientHello.data(), clientHello.size()), "run SHA-256");
    openssl::check(EVP_DigestUpdate(ctx.get(), serverHello.data(), serverHello.size()), "run SHA-256");
    Sha256Digest digest;
    unsigned int size = 0;
    openssl::check(EVP_DigestFinal_ex(ctx.get(), digest.data(), &size), "finish SHA-256");
    return digest;
}

// Everything after the two agreements, which `ikm` holds in order.
SessionKeys scheduleFrom(KeyScheduleRole role, const KeyMaterial& ikm, std::span<const std::uint8_t> clientHelloBytes,
                         std::span<const std::uint8_t> serverHelloBytes) {
    const Sha256Digest salt = transcriptHash(clientHelloBytes, serverHelloBytes);

    // Each key is deriveSessionKey(label, ikm, salt); the extract step they share is run once.
    const SecretBytes prk = hkdfExtractSHA256(ikm.bytes, salt);
    SessionKey controlClientToServer = expandSessionKey(cryptoLabels::kControlClientToServer, prk);
    SessionKey controlServerToClient = expandSessionKey(cryptoLabels::kControlServerToClient, prk);
    SessionKey mediaClientToServer = expandSessionKey(cryptoLabels::kMediaClientToServer, prk);
    SessionKey mediaServerToClient = expandSessionKey(cryptoLabels::kMediaServerToClient, prk);

    // The braces fill controlSend, controlReceive, mediaSend, mediaReceive by position. All four
    // have the same type, so reordering the struct's fields would swap keys without a compile
    // error.
    if (role == KeyScheduleRole::server) {
        return SessionKeys{controlServerToClient, controlClientToServer, mediaServerToClient, mediaClientToServer};
    }
    return SessionKeys{controlClientToServer, controlServerToClient, mediaClientToServer, mediaServerToClient};
}

} // namespace

SessionKeys deriveSessionKeys(KeyScheduleRole role, const StaticIdentity& identity,
                              const X25519PrivateKey& ephemeral, std::span<const std::uint8_t> peerStaticKey,
                              std::span<const std::uint8_t> peerEphemeralKey,
                              std::span<const std::uint8_t> clientHelloBytes,
                              std::span<const std::uint8_t> serverHelloBytes) {
    constexpr std::size_t n = X25519PrivateKey::keySize;
    if (peerStaticKey.size() != n || peerEphemeralKey.size() != n) throw CryptoError::invalidKey();

    KeyMaterial ikm;
    // If either agreement throws, the destructor of ikm still wipes the half that was already
    // written.
    ephemeral.sharedSecret(peerEphemeralKey, std::span<std::uint8_t, n>(ikm.bytes.data(), n));
    identity.agreement(peerStaticKey, std::span<std::uint8_t, n>(ikm.bytes.data() + n, n));
    return scheduleFrom(role, ikm, clientHelloBytes, serverHelloBytes);
}

SessionKeys deriveSessionKeys(KeyScheduleRole role, const X25519PrivateKey& ephemeral,
                              std::span<const std::uint8_t> peerEphemeralKey,
                              std::span<const std::uint8_t, X25519PrivateKey::keySize> staticSecret,
                              std::span<const std::uint8_t> clientHelloBytes,
                              std::span<const std::uint8_t> serverHelloBytes) {
    constexpr std::size_t n = X25519PrivateKey::keySize;
    // The static secret's length is fixed by its span type, so the ephemeral key is the one input
    // whose size needs a check here.
    if (peerEphemeralKey.size() != n) throw CryptoError::invalidKey();

    KeyMaterial ikm;
    ephemeral.sharedSecret(peerEphemeralKey, std::span<std::uint8_t, n>(ikm.bytes.data(), n));
    // Only this copy is wiped on return; the caller's own bytes remain the caller's to wipe.
    std::copy(staticSecret.begin(), staticSecret.end(), ikm.bytes.begin() + n);
    return scheduleFrom(role, ikm, clientHelloBytes, serverHelloBytes);
}

} // namespace ombrel
