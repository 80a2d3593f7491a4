#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velvane::PhoneName {

// The longest name kept from a phone, in Unicode scalar values.
inline constexpr std::size_t maximumLength = 100;

// A phone's self-declared name as the host stores and shows it: control characters (C0, DEL, C1,
// and the line and paragraph separators) removed, then cut to maximumLength characters. Bytes
// that are not UTF-8 become U+FFFD, so the result is always valid UTF-8.
std::string clean(std::string_view name);

} // namespace velvane::PhoneName
