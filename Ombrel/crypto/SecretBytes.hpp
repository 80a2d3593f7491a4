#pragma once

// Byte strings that hold secrets (pairing secrets, shared secrets, key material): their storage is
// wiped whenever it is released, including the old buffer when the vector grows.

#include "Ombrel/coding/Json.hpp"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ombrel {

template <class T>
struct CleansingAllocator {
    using value_type = T;

    CleansingAllocator() noexcept = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const CleansingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

inline SecretBytes toSecretBytes(std::span<const std::uint8_t> bytes) {
    return SecretBytes(bytes.begin(), bytes.end());
}

// Wipes a buffer that held secret material before it is released or reused.
inline void wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}
inline void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

// On the wire a secret is Base64 like any other byte string.
template <>
struct Coding<SecretBytes> {
    static Json encode(const SecretBytes& v) {
        return Json(base64::encode(v));
    }
    static SecretBytes decode(const Json& j, const CodingPath& at) {
        Bytes plain = Coding<Bytes>::decode(j, at);
        SecretBytes out(plain.begin(), plain.end());
        wipe(plain);
        return out;
    }
};

} // namespace ombrel
