#include "Ombrel/protocol/ControlMessage.hpp"

#include "Ombrel/protocol/BulkMessageCoding.hpp"

namespace ombrel {

Bytes ControlMessage::encoded() const {
    if (auto direct = BulkMessageCoding::encode(*this)) return std::move(*direct);
    return toBytes(encodeJson(*this));
}

ControlMessage ControlMessage::decode(std::span<const std::uint8_t> data) {
    if (auto direct = BulkMessageCoding::decode(data)) return std::move(*direct);
    return decodeJson<ControlMessage>(data);
}

} // namespace ombrel
