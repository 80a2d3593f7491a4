/*
 * Turns text from a peer into a form that can be printed on a terminal. The input is walked one
 * code point at a time: decode gives the value and byte length, and the value decides between
 * copying the bytes and writing an escape.
 */
#include "TerminalText.hpp"

#include <cstdint>
#include <cstdio>

namespace ombrel::client {
namespace {

bool isBidiControl(std::uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string hex(const char* format, std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(value));
    return buffer;
}

// The code point starting at text[i] and its length in bytes; length 0 when the bytes there are
// not well-formed UTF-8.
std::pair<std::uint32_t, std::size_t> decode(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (length == 0 || i + length > text.size()) return {0, 0};
    // Keeps the payload bits of the lead byte. For E2 80 AE the mask is 0x0F, leaving 2; the two
    // following bytes make it 0x80 and then 0x202E.
    std::uint32_t c = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length, this refuses longer spellings of small values: E0 80 AF decodes to 0x2F,
    // below the 0x800 that three bytes require.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, length};
}

} // namespace

std::string escapedForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto [c, length] = decode(text, i);
        if (length == 0) {
            out += hex("\\x{%02X}", static_cast<std::uint8_t>(text[i]));
            // Only one byte is skipped, since the next may begin a good character: C3 41 comes out
            // as "\x{C3}A".
            ++i;
            continue;
        }
        // Doubling the backslash keeps a peer's literal "\n", two characters, distinct from an
        // escaped line break.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiControl(c)) {
            out += hex("\\u{%04X}", c);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

} // namespace ombrel::client
