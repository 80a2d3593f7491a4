#include "Ombrel/files/FileTransfer.hpp"

#include "Ombrel/files/ByteCountFormat.hpp"
#include "Ombrel/protocol/UnicodeText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace ombrel::FileTransfer {

namespace {

std::u32string decodeUTF8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string encodeUTF8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        std::uint8_t buffer[4];
        std::int32_t n = 0;
        UBool error = false;
        U8_APPEND(buffer, n, 4, static_cast<UChar32>(c), error);
        if (!error) out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return out;
}

// Characters that would make a name lie about itself: direction marks, overrides and isolates that
// reorder what the user sees, and invisible ones that hide in a name. The zero-width joiner and
// non-joiner stay: emoji sequences and several scripts need them.
bool isDeceptive(char32_t c) {
    return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

} // namespace

const std::string& sizeLimitText() {
    static const std::string text =
        formatByteCount(static_cast<std::int64_t>(maxFileSize), ByteCountStyle::memory);
    return text;
}

std::string tooLargeText() { return "Too large to send (the limit is " + sizeLimitText() + ")."; }

std::pair<std::string, std::string> splitExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
    const auto extension = name.substr(dot + 1);
    if (extension.empty() || extension.find(' ') != std::string_view::npos) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(extension)};
}

std::string numberedName(std::string_view name, int attempt) {
    if (attempt < 2) return std::string(name);
    auto [stem, extension] = splitExtension(name);
    if (extension.empty()) return std::string(name) + " " + std::to_string(attempt);
    return stem + " " + std::to_string(attempt) + "." + extension;
}

std::optional<std::string> capNameLength(std::string name) {
    if (name.size() <= maxNameBytes) return name;
    auto [stem, extension] = splitExtension(name);
    if (extension.size() > maxExtensionBytes) {
        stem = std::move(name);
        extension.clear();
    }
    const std::size_t reserve = extension.empty() ? 0 : extension.size() + 1;
    const std::size_t limit = maxNameBytes - reserve;

    // Keep the longest run of whole grapheme clusters that fits, so no character is split and no
    // accent loses its base. Walking forward keeps the cost to the kept part of a long name.
    // Bytes that are not UTF-8 become U+FFFD first, as everywhere names are shown.
    const std::string text = UnicodeText::toUTF8(UnicodeText::fromUTF8(stem));
    std::size_t kept = 0;
    const bool segmented = UnicodeText::forEachCharacter(std::string_view(text), [&](std::size_t, std::size_t end) {
        if (end > limit) return false;
        kept = end;
        return true;
    });
    if (!segmented) return std::nullopt;
    std::string cut = text.substr(0, kept);
    if (cut.empty()) return std::nullopt; // one character alone is longer than a whole name
    if (extension.empty()) return cut;
    return cut + "." + extension;
}

std::optional<std::string> sanitizedName(std::string_view name) {
    // Only the last path component: a sender's folders mean nothing here, and must not lead out.
    std::string_view last;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = name.find_first_of("/\\", start);
        const auto piece = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) last = piece;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    std::u32string kept;
    for (char32_t c : decodeUTF8(last)) {
        if (u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR || isDeceptive(c)) continue;
        kept.push_back(c == U':' ? U'-' : c);
    }

    std::size_t first = 0;
    while (first < kept.size() && (kept[first] == U'.' || isWhitespaceOrNewline(kept[first]))) ++first;
    std::size_t past = kept.size();
    while (past > first && isWhitespaceOrNewline(kept[past - 1])) --past;
    if (first == past) return std::nullopt;

    return capNameLength(encodeUTF8(std::u32string_view(kept).substr(first, past - first)));
}

} // namespace ombrel::FileTransfer
