#include "Ombrel/coding/Base64.hpp"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// The standard alphabet 24 bytes (32 characters) at a time with AVX2, for the large texts that
// carry file chunks and images, where the table loop above is most of the coding's time. The
// method is the well-known one for SIMD Base64: spread each group's 24 bits over four bytes with
// a shuffle and two multiplications, then move each six-bit value to its character by an offset
// looked up by range; decoding runs the same steps backwards, with a nibble lookup that flags any
// byte outside the alphabet. Each loop leaves the last part to the table code, which also writes
// the padding and checks the leftover bits.
namespace wide {

bool available() {
    static const bool hasAVX2 = __builtin_cpu_supports("avx2");
    return hasAVX2;
}

// Encodes whole blocks while at least 28 bytes remain (each block reads 28 bytes and takes 24);
// returns how many bytes it took.
__attribute__((target("avx2"))) std::size_t encodeBlocks(const std::uint8_t* in, std::size_t size, char* out) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Offsets from a six-bit value to its character: values 0-25 ("A"), 26-51 ("a"), 52-61
    // (digits), 62 ("+") and 63 ("/"), chosen by the index the range step below computes.
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    std::size_t taken = 0;
    for (; size - taken >= 28; taken += 24, out += 32) {
        const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + taken + 12),
                                                  reinterpret_cast<const __m128i*>(in + taken));
        const __m256i groups = _mm256_shuffle_epi8(bytes, spread);
        const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0fc0fc00)),
                                                _mm256_set1_epi32(0x04000040));
        const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003f03f0)),
                                               _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(high, low);
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
    }
    return taken;
}

// Decodes whole blocks of 32 characters while at least 48 remain (each block writes 32 bytes of
// which 24 count, and 48 characters leave room for that). Returns how many characters it took, or
// nothing when a block holds a character outside the alphabet.
__attribute__((target("avx2"))) std::optional<std::size_t> decodeBlocks(const char* in, std::size_t size,
                                                                        std::uint8_t* out) {
    // A character is in the alphabet when its low-nibble class and its high-nibble class share no
    // bit; the offset back to its six-bit value depends on its high nibble, and "/" on its own.
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                                0x1A, 0x1B, 0x1B, 0x1B, 0x1A, //
                                                0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                                0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, //
                                                 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, //
                                             0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t taken = 0;
    for (; size - taken >= 48; taken += 32, out += 24) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + taken));
        const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i lowNibbles = _mm256_and_si256(text, slash);
        const __m256i high = _mm256_shuffle_epi8(highClasses, highNibbles);
        const __m256i low = _mm256_shuffle_epi8(lowClasses, lowNibbles);
        if (!_mm256_testz_si256(low, high)) return std::nullopt;
        const __m256i isSlash = _mm256_cmpeq_epi8(text, slash);
        const __m256i values =
            _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(isSlash, highNibbles)));
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, pack), together);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    return taken;
}

} // namespace wide
#endif

// Writes the text of `data`; with `pad` a last partial group ends in "=" or "==", without it the
// text simply stops. Returns the end of what was written.
char* encodeWith(std::span<const std::uint8_t> data, const Tables& t, bool pad, char* out) {
#if defined(__x86_64__)
    if (&t == &kStandardTables && wide::available()) {
        const std::size_t taken = wide::encodeBlocks(data.data(), data.size(), out);
        data = data.subspan(taken);
        out += taken / 3 * 4;
    }
#endif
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
#if defined(__x86_64__)
    if (&t == &kStandardTables && wide::available()) {
        const auto taken = wide::decodeBlocks(text.data(), text.size(), out);
        if (!taken) return false;
        text.remove_prefix(*taken);
        out += *taken / 4 * 3;
    }
#endif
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
