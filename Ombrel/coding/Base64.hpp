#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

using Bytes = std::vector<std::uint8_t>;

// Base64 of RFC 4648. Decoding is strict: no white space, no stray characters, padding only
// where the standard form puts it (and none at all in the unpadded URL form).
namespace base64 {

std::string encode(std::span<const std::uint8_t> data);
std::optional<Bytes> decode(std::string_view text);

// The URL-safe alphabet ("-" and "_") without padding.
std::string encodeURL(std::span<const std::uint8_t> data);
std::optional<Bytes> decodeURL(std::string_view text);

} // namespace base64

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string toString(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

} // namespace ombrel
