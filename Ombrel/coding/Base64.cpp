#include "Ombrel/coding/Base64.hpp"

#include <array>

namespace ombrel::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// One alphabet's tables. Encoding looks up two characters per 12 bits. Decoding looks up each
// character's six bits already shifted to their place in the group's 24; a character outside the
// alphabet sets bit 24 or above in whichever place, so one comparison per group finds it.
struct Tables {
    std::array<char, 4096 * 2> pairs{};
    std::array<std::array<std::uint32_t, 256>, 4> shifted{};

    static constexpr std::uint32_t kInvalid = 0xFF000000u;

    constexpr explicit Tables(const char* alphabet) {
        for (int i = 0; i < 4096; ++i) {
            pairs[2 * i] = alphabet[i >> 6];
            pairs[2 * i + 1] = alphabet[i & 63];
        }
        for (auto& table : shifted) {
            for (auto& v : table) v = kInvalid;
        }
        for (std::uint32_t i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(alphabet[i]);
            shifted[0][c] = i << 18;
            shifted[1][c] = i << 12;
            shifted[2][c] = i << 6;
            shifted[3][c] = i;
        }
    }
};

constexpr Tables kStandardTables(kStandard);
constexpr Tables kURLTables(kURL);

// Writes the text of `data`; with `pad` a last partial group ends in "=" or "==", without it the
// text simply stops. Returns the end of what was written.
char* encodeWith(std::span<const std::uint8_t> data, const Tables& t, bool pad, char* out) {
    const std::uint8_t* in = data.data();
    const std::size_t whole = data.size() / 3;
    for (std::size_t g = 0; g < whole; ++g, in += 3) {
        const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
        const char* hi = &t.pairs[2 * (v >> 12)];
        const char* lo = &t.pairs[2 * (v & 0xFFF)];
        out[0] = hi[0];
        out[1] = hi[1];
        out[2] = lo[0];
        out[3] = lo[1];
        out += 4;
    }
    const std::size_t rest = data.size() - whole * 3;
    if (rest == 0) return out;
    std::uint32_t v = std::uint32_t(in[0]) << 16;
    if (rest == 2) v |= std::uint32_t(in[1]) << 8;
    const char* hi = &t.pairs[2 * (v >> 12)];
    *out++ = hi[0];
    *out++ = hi[1];
    if (rest == 2) {
        *out++ = t.pairs[2 * (v & 0xFFF)];
    } else if (pad) {
        *out++ = '=';
    }
    if (pad) *out++ = '=';
    return out;
}

// Decodes `text` (without any padding) into `out`; the caller has checked its length is not one
// past a whole group.
bool decodeWith(std::string_view text, const Tables& t, std::uint8_t* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t whole = text.size() / 4;
    for (std::size_t g = 0; g < whole; ++g, in += 4) {
        const std::uint32_t v = t.shifted[0][in[0]] | t.shifted[1][in[1]] | t.shifted[2][in[2]] | t.shifted[3][in[3]];
        if (v > 0xFFFFFFu) return false;
        out[0] = static_cast<std::uint8_t>(v >> 16);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
        out += 3;
    }
    const std::size_t rest = text.size() - whole * 4;
    if (rest == 0) return true;
    if (rest == 1) return false;
    std::uint32_t v = t.shifted[0][in[0]] | t.shifted[1][in[1]];
    if (rest == 3) v |= t.shifted[2][in[2]];
    if (v > 0xFFFFFFu) return false;
    // Leftover bits must be zero, or two texts would decode to the same bytes.
    if (rest == 2 && (v & 0xFFFF) != 0) return false;
    if (rest == 3 && (v & 0xFF) != 0) return false;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    if (rest == 3) out[1] = static_cast<std::uint8_t>(v >> 8);
    return true;
}

// The length of the text once its padding is taken off, for a padded text; nothing when its
// length or padding is wrong.
std::optional<std::size_t> unpaddedLength(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return text.size() - padding;
}

constexpr std::size_t decodedFromUnpadded(std::size_t length) { return length / 4 * 3 + (length % 4) * 3 / 4; }

std::optional<Bytes> decodeUnpadded(std::string_view text, const Tables& t) {
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out(decodedFromUnpadded(text.size()));
    if (!decodeWith(text, t, out.data())) return std::nullopt;
    return out;
}

} // namespace

void encodeInto(std::span<const std::uint8_t> data, char* out) { encodeWith(data, kStandardTables, true, out); }

std::optional<std::size_t> decodedLength(std::string_view text) {
    auto length = unpaddedLength(text);
    if (!length || *length % 4 == 1) return std::nullopt;
    return decodedFromUnpadded(*length);
}

bool decodeInto(std::string_view text, std::uint8_t* out) {
    auto length = unpaddedLength(text);
    if (!length || *length % 4 == 1) return false;
    return decodeWith(text.substr(0, *length), kStandardTables, out);
}

std::string encode(std::span<const std::uint8_t> data) {
    std::string out(encodedLength(data.size()), '\0');
    encodeInto(data, out.data());
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    auto length = unpaddedLength(text);
    if (!length) return std::nullopt;
    return decodeUnpadded(text.substr(0, *length), kStandardTables);
}

std::string encodeURL(std::span<const std::uint8_t> data) {
    std::string out(encodedLength(data.size()), '\0');
    out.resize(static_cast<std::size_t>(encodeWith(data, kURLTables, false, out.data()) - out.data()));
    return out;
}

std::optional<Bytes> decodeURL(std::string_view text, bool acceptPadding) {
    if (acceptPadding && text.size() % 4 == 0) {
        auto length = unpaddedLength(text);
        if (!length) return std::nullopt;
        text = text.substr(0, *length);
    }
    return decodeUnpadded(text, kURLTables);
}

} // namespace ombrel::base64
