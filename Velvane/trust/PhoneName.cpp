/*
 * Turns untrusted bytes into a bounded, printable UTF-8 name. The text is decoded one scalar value
 * at a time, control characters are dropped and the rest is encoded again, so no input byte is
 * copied through unchecked. Each decoding step moves forward by at least one byte, which
 * guarantees that the loop ends.
 */
#include "Velvane/trust/PhoneName.hpp"

#include <cstdint>

namespace velvane::PhoneName {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Reads one scalar value at `i` and moves past it; malformed or overlong sequences, surrogates
// and values past U+10FFFF read as one replacement character for their first byte.
char32_t next(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return replacement;
    }
    // A sequence cut off by the end of the text: a final E2 82 reads as two replacement
    // characters, one for each byte.
    if (i + length > s.size()) {
        ++i;
        return replacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return replacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return replacement;
    }
    i += length;
    return value;
}

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::string clean(std::string_view name) {
    std::string out;
    // A scalar value takes at most four bytes, so 400 bytes hold the longest result.
    out.reserve(name.size() < 4 * maximumLength ? name.size() : 4 * maximumLength);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < name.size() && kept < maximumLength;) {
        const char32_t c = next(name, i);
        // Skipped characters do not count towards the limit.
        if (isControl(c)) continue;
        append(out, c);
        ++kept;
    }
    return out;
}

} // namespace velvane::PhoneName
