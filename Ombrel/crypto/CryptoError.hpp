#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace ombrel {

// The failures of the secure channel. The description is the case name, which is what a closed
// connection shows after "Protocol error: ".
class CryptoError : public std::runtime_error {
public:
    enum class Kind {
        invalidKey,           // a peer's public key was refused
        authenticationFailed, // a sealed box did not open, or a confirmation did not match
        malformedPacket,      // input too short or missing a required part
    };

    explicit CryptoError(Kind kind);

    Kind kind() const { return kind_; }
    static std::string_view name(Kind kind);

    static CryptoError invalidKey() { return CryptoError(Kind::invalidKey); }
    static CryptoError authenticationFailed() { return CryptoError(Kind::authenticationFailed); }
    static CryptoError malformedPacket() { return CryptoError(Kind::malformedPacket); }

    friend bool operator==(const CryptoError& a, const CryptoError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

// OpenSSL failing where it has no reason to (out of memory, a missing provider). Never caused by
// the data being processed, so callers treat it like any other unexpected runtime failure.
class CryptoLibraryError : public std::runtime_error {
public:
    explicit CryptoLibraryError(std::string_view operation);
};

} // namespace ombrel

template <>
struct std::hash<ombrel::CryptoError> {
    std::size_t operator()(const ombrel::CryptoError& e) const noexcept {
        return std::hash<int>()(static_cast<int>(e.kind()));
    }
};
