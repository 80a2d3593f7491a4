/*
 * Converts the media header to and from its fixed layout: four single bytes, then the session
 * identifier at offset 4 and the sequence number at offset 8, both big-endian.
 */
#include "Ombrel/media/MediaPacketHeader.hpp"

#include "Ombrel/coding/ByteOrder.hpp"

namespace ombrel {

Bytes MediaPacketHeader::encoded() const {
    Bytes out(size);
    encodeInto(out.data());
    return out;
}

void MediaPacketHeader::encodeInto(std::uint8_t* out) const {
    out[0] = magic;
    out[1] = version;
    out[2] = static_cast<std::uint8_t>(type);
    out[3] = 0;
    storeUInt32BigEndian(out + 4, sessionID);
    storeUInt64BigEndian(out + 8, seq);
}

std::optional<MediaPacketHeader> MediaPacketHeader::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < size) return std::nullopt;
    if (bytes[0] != magic || bytes[1] != version) return std::nullopt;
    const std::uint8_t rawType = bytes[2];
    if (rawType < 1 || rawType > 3) return std::nullopt;
    MediaPacketHeader header;
    header.type = static_cast<MediaPacketType>(rawType);
    // Both reads are dereferenced without a check because the size test above guarantees that
    // bytes 4 to 15 exist.
    header.sessionID = *readUInt32BigEndian(bytes, 4);
    header.seq = *readUInt64BigEndian(bytes, 8);
    return header;
}

} // namespace ombrel
