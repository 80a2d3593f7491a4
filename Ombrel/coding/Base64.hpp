#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// Base64 of RFC 4648. Decoding is strict: no white space, no stray characters, padding only
// where the standard form puts it (and none at all in the unpadded URL form).
//
// Both alphabets run through lookup tables a group of three bytes (four characters) at a time,
// writing into a buffer sized once beforehand; the *Into forms let a caller place the text or the
// bytes inside a larger buffer of its own.
namespace base64 {

std::string encode(std::span<const std::uint8_t> data);
std::optional<Bytes> decode(std::string_view text);

// The length of the padded text of `byteCount` bytes.
constexpr std::size_t encodedLength(std::size_t byteCount) { return (byteCount + 2) / 3 * 4; }
// Writes the padded text of `data`, encodedLength(data.size()) characters, at `out`.
void encodeInto(std::span<const std::uint8_t> data, char* out);
// The number of bytes a padded text decodes to, or nothing when its length or padding already
// shows it is not Base64 (its characters are checked by decodeInto).
std::optional<std::size_t> decodedLength(std::string_view text);
// Decodes a padded text into `out`, which holds decodedLength(text) bytes; false when the text is
// not strict Base64 (the bytes written are then meaningless).
bool decodeInto(std::string_view text, std::uint8_t* out);

// The URL-safe alphabet ("-" and "_") without padding. A reader of links written elsewhere may also
// take a text of whole groups that carries its "=" padding.
std::string encodeURL(std::span<const std::uint8_t> data);
std::optional<Bytes> decodeURL(std::string_view text, bool acceptPadding = false);

} // namespace base64

} // namespace ombrel
