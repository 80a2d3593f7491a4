/*
 * Copies a key's 32 bytes in, wipes them on destruction with a call the compiler will not optimise
 * away, and compares keys in full.
 */
#include "Ombrel/crypto/SessionKey.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace ombrel {

SessionKey::SessionKey(std::span<const std::uint8_t, size> bytes) {
    std::copy(bytes.begin(), bytes.end(), data_.begin());
}

SessionKey::~SessionKey() { OPENSSL_cleanse(data_.data(), data_.size()); }

bool operator==(const SessionKey& a, const SessionKey& b) {
    return CRYPTO_memcmp(a.data_.data(), b.data_.data(), SessionKey::size) == 0;
}

} // namespace ombrel
