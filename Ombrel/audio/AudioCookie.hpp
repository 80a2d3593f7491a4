#pragma once

// The codec configuration bytes ("magic cookie") of an AAC stream. Peers built on the platform's
// converter carry the AudioSpecificConfig inside an MPEG-4 elementary stream descriptor (tag 3)
// holding a decoder config descriptor (tag 4) holding the decoder-specific info (tag 5); our
// encoder reports that form too. Readers also take a bare AudioSpecificConfig.

#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ombrel::AudioCookie {


// The largest AudioSpecificConfig a cookie may carry; the codec library refuses longer ones.
inline constexpr std::size_t maxConfigSize = 1024;

// The descriptor form of `audioSpecificConfig` (which must be 1 to maxConfigSize bytes), with the
// stream's largest packet and bit rate in the decoder config descriptor.
Bytes wrap(std::span<const std::uint8_t> audioSpecificConfig, std::uint32_t bitRate, std::uint32_t maxPacketSize);

// The AudioSpecificConfig of a cookie in either form; none when the bytes are neither a complete,
// well-formed descriptor of MPEG-4 audio nor a plausible bare configuration.
std::optional<Bytes> audioSpecificConfig(std::span<const std::uint8_t> cookie);

// The AudioSpecificConfig of an AAC-ELD stream without SBR, for streams announced without a
// cookie. None when the parameters have no such configuration: a rate that is not a whole number
// of hertz below 2^24, a channel count other than 1 to 6 or 8, frames other than 480 or 512.
std::optional<Bytes> eldConfig(double sampleRate, std::int64_t channels, std::int64_t framesPerPacket);

} // namespace ombrel::AudioCookie
