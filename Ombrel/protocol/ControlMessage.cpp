/*
 * Turns control messages into JSON bytes and back, trying the direct bulk path first and the
 * general coder when that answers nothing.
 */
#include "Ombrel/protocol/ControlMessage.hpp"

#include "Ombrel/protocol/BulkMessageCoding.hpp"

#include <algorithm>

namespace ombrel {

Bytes ControlMessage::encoded(std::size_t headroom, std::size_t tailroom) const {
    if (auto direct = BulkMessageCoding::encode(*this, headroom, tailroom)) return std::move(*direct);
    const std::string text = encodeJson(*this);
    Bytes out(headroom + text.size() + tailroom);
    // With headroom 4, tailroom 2 and 10 bytes of text, the text fills indexes 4 to 13 of 16.
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(headroom));
    return out;
}

ControlMessage ControlMessage::decode(std::span<const std::uint8_t> data) {
    if (auto direct = BulkMessageCoding::decode(data)) return std::move(*direct);
    return decodeJson<ControlMessage>(data);
}

} // namespace ombrel
