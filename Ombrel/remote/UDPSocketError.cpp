#include "Ombrel/remote/UDPSocketError.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ombrel {

namespace {

std::string describePosix(int code) {
    // An unknown code reads as a plain input/output error.
    std::string text = std::generic_category().message(code);
    if (code <= 0 || text.rfind("Unknown error", 0) == 0) text = std::generic_category().message(EIO);
    return text;
}

} // namespace

UDPSocketError::UDPSocketError(std::string call, int code)
    : std::runtime_error(describePosix(code)), call_(std::move(call)), code_(code) {}

} // namespace ombrel
