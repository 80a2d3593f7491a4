#pragma once

#include "Ombrel/protocol/ControlMessage.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace ombrel {

// The direct path for the control messages that carry large Base64 data: a file chunk and a
// clipboard image. Their text is written at its final size in one buffer, the Base64 made in place,
// and read back by matching that same text, with no JSON document built either way.
//
// It is an alternative route to the one coding layer's result, never a different one: encode gives
// exactly the bytes encodeJson gives, and decode gives exactly what decodeJson gives. decode takes
// only the text encode writes (members in order, no white space, no escapes inside the Base64, whole
// numbers in plain digits) and answers nothing for any other text, which the general reader then
// reads or refuses as usual.
namespace BulkMessageCoding {

// The message's JSON bytes, with room of the given sizes before and after them, or nothing for a
// message this path does not carry. Throws EncodingError where the general path does (a clipboard
// type that is not valid UTF-8).
std::optional<Bytes> encode(const ControlMessage& message, std::size_t headroom = 0, std::size_t tailroom = 0);

// The message the text stands for, or nothing when the text is not one this path writes.
std::optional<ControlMessage> decode(std::span<const std::uint8_t> text);

} // namespace BulkMessageCoding

} // namespace ombrel
