#pragma once

#include <cstdint>

namespace ombrel {

// The kind of a media datagram, carried in byte 2 of its clear header. Any other byte value is no
// media datagram at all.
enum class MediaPacketType : std::uint8_t {
    subscribe = 1, // phone to Mac: "send my media to the flow this came from"
    video = 2,     // Mac to phone: one chunk of a video frame record
    audio = 3,     // Mac to phone: one encoded audio packet
};

} // namespace ombrel
