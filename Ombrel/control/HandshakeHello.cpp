/*
 * Converts the hello to and from JSON bytes, using the fields codingFields() lists.
 */
#include "Ombrel/control/HandshakeHello.hpp"

namespace ombrel {

Bytes HandshakeHello::encoded() const {
    return toBytes(encodeJson(*this));
}

HandshakeHello HandshakeHello::decode(std::span<const std::uint8_t> data) {
    return decodeJson<HandshakeHello>(data);
}

} // namespace ombrel
