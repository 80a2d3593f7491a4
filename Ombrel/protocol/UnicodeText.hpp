#pragma once

// The text operations the protocol's user-visible strings share: conversion from UTF-8, trimming by
// a scalar rule and walking user-perceived characters (extended grapheme clusters).

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ombrel::UnicodeText {

// Bytes that are not UTF-8 become U+FFFD.
icu::UnicodeString fromUTF8(std::string_view text);
std::string toUTF8(const icu::UnicodeString& text);

// `text` without the leading and trailing scalars for which `trim` holds.
icu::UnicodeString trimmed(const icu::UnicodeString& text, bool (*trim)(UChar32));

// Calls `visit` with the UTF-16 index range of each character of `text`, in order, until it
// returns false. False when the text cannot be segmented (nothing was visited then).
bool forEachCharacter(const icu::UnicodeString& text, const std::function<bool(std::int32_t, std::int32_t)>& visit);
// The same over UTF-8, with byte offsets.
bool forEachCharacter(std::string_view text, const std::function<bool(std::size_t, std::size_t)>& visit);

} // namespace ombrel::UnicodeText
