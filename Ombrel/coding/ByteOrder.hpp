/*
 * Moves 16-, 32- and 64-bit unsigned integers between native values and big-endian bytes by
 * shifting, so the result does not depend on the byte order of the host. The readers check bounds
 * and return an empty optional on a short input, the append functions grow a byte vector, and the
 * store functions write through a raw pointer whose room the caller must guarantee.
 */
#pragma once

// Big-endian readers and writers: every wire format of the protocol is big-endian.

#include "Ombrel/coding/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace ombrel {

// Reads at `offset`; none when the bytes are not all there.
inline std::optional<std::uint16_t> readUInt16BigEndian(std::span<const std::uint8_t> data, std::size_t offset) {
    // Testing the offset first keeps the subtraction from wrapping, where offset + 2 could itself
    // overflow for a huge offset.
    if (offset > data.size() || data.size() - offset < 2) return std::nullopt;
    return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

inline std::optional<std::uint32_t> readUInt32BigEndian(std::span<const std::uint8_t> data, std::size_t offset) {
    if (offset > data.size() || data.size() - offset < 4) return std::nullopt;
    // Each byte is widened before its shift, since a plain byte promotes to int, where 0x80 << 24
    // does not fit.
    return (std::uint32_t(data[offset]) << 24) | (std::uint32_t(data[offset + 1]) << 16) |
           (std::uint32_t(data[offset + 2]) << 8) | std::uint32_t(data[offset + 3]);
}

inline std::optional<std::uint64_t> readUInt64BigEndian(std::span<const std::uint8_t> data, std::size_t offset) {
    auto hi = readUInt32BigEndian(data, offset);
    auto lo = readUInt32BigEndian(data, offset + 4);
    if (!hi || !lo || offset > SIZE_MAX - 4) return std::nullopt;
    return (std::uint64_t(*hi) << 32) | *lo;
}

inline void appendUInt16BigEndian(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void appendUInt32BigEndian(Bytes& out, std::uint32_t v) {
    // The counter is signed so that the loop can end at -8; 0x01020304 is appended as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void appendUInt64BigEndian(Bytes& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void storeUInt32BigEndian(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void storeUInt64BigEndian(std::uint8_t* p, std::uint64_t v) {
    storeUInt32BigEndian(p, static_cast<std::uint32_t>(v >> 32));
    storeUInt32BigEndian(p + 4, static_cast<std::uint32_t>(v));
}

} // namespace ombrel
