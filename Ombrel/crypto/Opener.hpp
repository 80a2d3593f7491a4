#pragma once

#include "Ombrel/crypto/SessionKey.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ombrel {

// AES-256-GCM opening under one key, with the key schedule expanded once: the counterpart of
// Sealer for a stream of frames or datagrams.
//
// Not safe for concurrent use: one thread opens with a given Opener at a time.
class Opener {
public:
    static constexpr std::size_t tagSize = 16;

    explicit Opener(const SessionKey& key);
    Opener(Opener&&) noexcept;
    Opener& operator=(Opener&&) noexcept;
    ~Opener();

    // Writes the plaintext into `out`, which must be exactly sealed.size() - 16 bytes and may start
    // at sealed's first byte (opening in place). Throws CryptoError: malformedPacket when `sealed`
    // is shorter than the tag, authenticationFailed when it does not open; `out` is wiped then, so
    // unauthenticated plaintext never reaches the caller.
    void open(std::span<const std::uint8_t> sealed, std::uint64_t counter,
              std::span<const std::uint8_t> additionalData, std::span<std::uint8_t> out);

    Bytes open(std::span<const std::uint8_t> sealed, std::uint64_t counter,
               std::span<const std::uint8_t> additionalData = {});

private:
    struct ContextDeleter {
        void operator()(EVP_CIPHER_CTX* ctx) const noexcept;
    };
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> ctx_;
};

} // namespace ombrel
