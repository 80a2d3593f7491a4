#pragma once

// The primitives of the secure channel: nonces from counters, SHA-256, HMAC-SHA256, HKDF-SHA256,
// one-shot AES-256-GCM sealing and opening, and random bytes. Every function is pure (apart from
// the random draw) and safe to call from any thread. Streams of frames or datagrams under one
// key are faster through Sealer and Opener, which keep the expanded key between calls.

#include "Ombrel/crypto/SecretBytes.hpp"
#include "Ombrel/crypto/SessionKey.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ombrel {

using Nonce = std::array<std::uint8_t, 12>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Four zero bytes, then the counter in big-endian order. Each direction of a link has its own key
// and a counter that only grows, so no (key, nonce) pair is used twice.
Nonce makeNonce(std::uint64_t counter) noexcept;

Sha256Digest sha256(std::span<const std::uint8_t> data);

Sha256Digest hmacSHA256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// HKDF with SHA-256 (extract, then expand) to `length` bytes, at most 255 * 32.
SecretBytes hkdfSHA256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                       std::span<const std::uint8_t> info, std::size_t length);

// One 32-byte session key: HKDF-SHA256 with the info formed from the protocol's fixed prefix and
// `label` (see CryptoLabels.hpp).
SessionKey deriveSessionKey(std::string_view label, std::span<const std::uint8_t> inputKeyMaterial,
                            std::span<const std::uint8_t> salt);

// The two halves of HKDF-SHA256, for several keys from the same input: extract once, then expand
// once per key. deriveSessionKey(label, ikm, salt) equals
// expandSessionKey(label, hkdfExtractSHA256(ikm, salt)).
SecretBytes hkdfExtractSHA256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt);
SessionKey expandSessionKey(std::string_view label, std::span<const std::uint8_t> pseudorandomKey);

// Ciphertext followed by the 16-byte tag.
Bytes seal(std::span<const std::uint8_t> plaintext, const SessionKey& key, std::uint64_t counter,
           std::span<const std::uint8_t> additionalData = {});

// Throws CryptoError: malformedPacket when `sealed` is shorter than 16 bytes; authenticationFailed
// for anything else that keeps it from opening, a key that is not 32 bytes included.
Bytes openSealed(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> key, std::uint64_t counter,
                 std::span<const std::uint8_t> additionalData = {});

// From the system's cryptographically secure generator.
void fillRandom(std::span<std::uint8_t> out);

// Compares in time that depends only on the lengths.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

} // namespace ombrel
