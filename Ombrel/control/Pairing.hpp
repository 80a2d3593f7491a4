#pragma once

// Pairing secrets and the proof a new phone puts into its first hello: HMAC-SHA256, keyed with
// the secret, of the phone's static public key followed by the host's.

#include "Ombrel/crypto/SecretBytes.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ombrel::Pairing {

// The scheme of every pairing link.
inline constexpr std::string_view urlScheme = "wintrel";

// A secret this end makes is this long; a link reader accepts secrets from minimumSecretSize up.
inline constexpr std::size_t secretSize = 32;
inline constexpr std::size_t minimumSecretSize = 16;
inline constexpr std::size_t proofSize = 32;

// A fresh secret from the system's cryptographically secure generator.
SecretBytes makeSecret();

// The full 32-byte code; both keys in their raw 32-byte form.
Bytes proof(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> clientKey,
            std::span<const std::uint8_t> macKey);

// True when `proof` is exactly the code proof() gives for the same inputs; compared in constant
// time. Fails closed: a proof of any other length, or anything going wrong, gives false.
bool isValidProof(std::span<const std::uint8_t> proof, std::span<const std::uint8_t> secret,
                  std::span<const std::uint8_t> clientKey, std::span<const std::uint8_t> macKey) noexcept;

} // namespace ombrel::Pairing
