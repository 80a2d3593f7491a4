#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace ombrel {

// A control stream is a sequence of frames: a big-endian 32-bit payload length, then the payload.
namespace Framing {

inline constexpr std::size_t headerLength = 4;
// The largest payload frame() accepts and the default limit of a FrameDecoder (12 MiB).
inline constexpr std::int64_t maxFrameSize = 12582912;
// The limit a control connection keeps until the peer's key confirmation has been verified.
inline constexpr std::int64_t maxHandshakeFrameSize = 65536;

// The frame of a payload, allocated once at its final size. A payload over maxFrameSize is refused
// with FramingError::frameTooLarge rather than framed, since no peer would accept it.
Bytes frame(std::span<const std::uint8_t> payload);

} // namespace Framing

} // namespace ombrel
