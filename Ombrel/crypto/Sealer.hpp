#pragma once

#include "Ombrel/crypto/SessionKey.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ombrel {

// AES-256-GCM sealing under one key, with the key schedule expanded once: the fast path for a
// stream of frames or datagrams. A sealed box is the ciphertext (as long as the plaintext)
// followed by the 16-byte tag; the nonce is not sent, both ends make it from the counter.
//
// Not safe for concurrent use: one thread seals with a given Sealer at a time.
class Sealer {
public:
    static constexpr std::size_t tagSize = 16;
    static constexpr std::size_t sealedSize(std::size_t plaintextSize) { return plaintextSize + tagSize; }

    explicit Sealer(const SessionKey& key);
    Sealer(Sealer&&) noexcept;
    Sealer& operator=(Sealer&&) noexcept;
    ~Sealer();

    // Writes the sealed box into `out`, which must be exactly sealedSize(plaintext.size()) bytes.
    // `out` may start at plaintext's first byte (sealing in place) but must not overlap it otherwise.
    void seal(std::span<const std::uint8_t> plaintext, std::uint64_t counter,
              std::span<const std::uint8_t> additionalData, std::span<std::uint8_t> out);

    Bytes seal(std::span<const std::uint8_t> plaintext, std::uint64_t counter,
               std::span<const std::uint8_t> additionalData = {});

private:
    struct ContextDeleter {
        void operator()(EVP_CIPHER_CTX* ctx) const noexcept;
    };
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> ctx_;
};

} // namespace ombrel
