/*
 * Makes pairing secrets, and computes and checks the code that binds a secret to both public keys.
 * proof and isValidProof share one helper, so both sides of the check run over the same bytes.
 */
#include "Ombrel/control/Pairing.hpp"

#include "Ombrel/crypto/Crypto.hpp"

namespace ombrel::Pairing {
namespace {

// Nothing between or around the two keys: no label, length or version.
Sha256Digest code(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> clientKey,
                  std::span<const std::uint8_t> macKey) {
    Bytes message;
    message.reserve(clientKey.size() + macKey.size());
    // The order is part of the result: swapping the two keys gives a different code.
    message.insert(message.end(), clientKey.begin(), clientKey.end());
    message.insert(message.end(), macKey.begin(), macKey.end());
    return hmacSHA256(secret, message);
}

} // namespace

SecretBytes makeSecret() {
    SecretBytes secret(secretSize);
    fillRandom(secret);
    return secret;
}

Bytes proof(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> clientKey,
            std::span<const std::uint8_t> macKey) {
    const Sha256Digest digest = code(secret, clientKey, macKey);
    return Bytes(digest.begin(), digest.end());
}

bool isValidProof(std::span<const std::uint8_t> proof, std::span<const std::uint8_t> secret,
                  std::span<const std::uint8_t> clientKey, std::span<const std::uint8_t> macKey) noexcept {
    if (proof.size() != proofSize) return false;
    // Building the message allocates and may throw; out of a noexcept function that would end the
    // process, so it counts as a failed proof.
    try {
        return constantTimeEqual(proof, code(secret, clientKey, macKey));
    } catch (...) {
        return false;
    }
}

} // namespace ombrel::Pairing
