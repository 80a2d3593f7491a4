/*
 * Builds each decoding error with its message, setting only the field its kind uses and leaving
 * the rest zero or empty.
 */
#include "Ombrel/remote/RemotePacketError.hpp"

namespace ombrel {

RemotePacketError RemotePacketError::unknownType(std::uint8_t type) {
    return RemotePacketError(Kind::unknownType, type, {}, "Unknown remote datagram type " + std::to_string(type));
}

RemotePacketError RemotePacketError::invalid(std::string reason) {
    // Built before reason is moved away below.
    std::string text = "Invalid remote datagram: " + reason;
    return RemotePacketError(Kind::invalid, 0, std::move(reason), text);
}

RemotePacketError RemotePacketError::truncated() {
    return RemotePacketError(Kind::truncated, 0, {}, "Truncated remote datagram");
}

} // namespace ombrel
