#include "Ombrel/crypto/CryptoError.hpp"

#include <openssl/err.h>

#include <string>

namespace ombrel {

CryptoError::CryptoError(Kind kind) : std::runtime_error(std::string(name(kind))), kind_(kind) {}

std::string_view CryptoError::name(Kind kind) {
    switch (kind) {
    case Kind::invalidKey: return "invalidKey";
    case Kind::authenticationFailed: return "authenticationFailed";
    case Kind::malformedPacket: return "malformedPacket";
    }
    return "unknown";
}

namespace {

std::string describeLibraryFailure(std::string_view operation) {
    std::string text = "OpenSSL failed to " + std::string(operation);
    // The queue is per thread; draining it keeps a stale entry from being blamed on a later call.
    if (unsigned long code = ERR_get_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

} // namespace

CryptoLibraryError::CryptoLibraryError(std::string_view operation)
    : std::runtime_error(describeLibraryFailure(operation)) {}

} // namespace ombrel
