#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// Base64 of RFC 4648. Decoding is strict: no white space, no stray characters, padding only
// where the standard form puts it (and none at all in the unpadded URL form).
namespace base64 {

std::string encode(std::span<const std::uint8_t> data);
std::optional<Bytes> decode(std::string_view text);

// The URL-safe alphabet ("-" and "_") without padding. A reader of links written elsewhere may also
// take a text of whole groups that carries its "=" padding.
std::string encodeURL(std::span<const std::uint8_t> data);
std::optional<Bytes> decodeURL(std::string_view text, bool acceptPadding = false);

} // namespace base64

} // namespace ombrel
