/*
 * Turns a payload into a length-prefixed frame, the form that FrameDecoder cuts apart again.
 */
#include "Ombrel/protocol/Framing.hpp"

#include "Ombrel/protocol/FramingError.hpp"
#include "Ombrel/coding/ByteOrder.hpp"

#include <algorithm>

namespace ombrel::Framing {

Bytes frame(std::span<const std::uint8_t> payload) {
    if (payload.size() > static_cast<std::size_t>(maxFrameSize)) {
        throw FramingError::frameTooLarge(static_cast<std::int64_t>(payload.size()));
    }
    Bytes out(headerLength + payload.size());
    // The limit check above keeps the size within 32 bits, so this cast loses nothing.
    storeUInt32BigEndian(out.data(), static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), out.begin() + headerLength);
    return out;
}

} // namespace ombrel::Framing
