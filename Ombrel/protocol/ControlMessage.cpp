#include "Ombrel/protocol/ControlMessage.hpp"

namespace ombrel {

Bytes ControlMessage::encoded() const {
    return toBytes(encodeJson(*this));
}

ControlMessage ControlMessage::decode(std::span<const std::uint8_t> data) {
    return decodeJson<ControlMessage>(data);
}

} // namespace ombrel
