#pragma once

#include "Ombrel/media/MediaPacketType.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ombrel {

// The 16 clear bytes in front of every media datagram: magic 0x52, version 1, type, a reserved byte,
// the session identifier and the sender's sequence number (which is also the nonce counter). The
// bytes are authenticated with the sealed payload, so a parsed header is only trustworthy once the
// datagram has opened.
struct MediaPacketHeader {
    static constexpr std::size_t size = 16;
    static constexpr std::uint8_t magic = 0x52;
    static constexpr std::uint8_t version = 0x01;

    MediaPacketType type = MediaPacketType::subscribe;
    std::uint32_t sessionID = 0;
    std::uint64_t seq = 0;

    bool operator==(const MediaPacketHeader&) const = default;

    Bytes encoded() const;
    // Writes the 16 bytes at `out`, which must have room for them.
    void encodeInto(std::uint8_t* out) const;

    // None unless the first 16 bytes carry the magic, version 1 and a known type; the reserved
    // byte and everything after byte 15 are not examined.
    static std::optional<MediaPacketHeader> parse(std::span<const std::uint8_t> bytes);
};

} // namespace ombrel
