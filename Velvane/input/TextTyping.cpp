/*
 * Turns UTF-8 text into an ordered list of key events by splitting it into characters and choosing
 * strokes for them. textEvents cuts at line feeds and types Return for each, while editEvents puts
 * deletions first and flattens its text to one line. Both send their lines through appendLine,
 * which asks the layout for a key and falls back to Unicode.
 */
#include "Velvane/input/TextTyping.hpp"

#include "Ombrel/protocol/InputEvent.hpp"
#include "Ombrel/protocol/UnicodeText.hpp"
#include "Velvane/input/KeyStrokes.hpp"
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string>

namespace velvane::TextTyping {
namespace {

// The characters of `text` as UTF-16, at most characterLimit() of them.
std::vector<std::u16string> characters(std::string_view text) {
    std::vector<std::u16string> out;
    const auto unicode = ombrel::UnicodeText::fromUTF8(text);
    ombrel::UnicodeText::forEachCharacter(unicode, [&](std::int32_t start, std::int32_t end) {
        if (out.size() >= characterLimit()) return false;
        // The offsets count UTF-16 units, so one entry may hold several, such as a surrogate pair.
        // Copying keeps the entries valid after unicode is destroyed.
        out.emplace_back(reinterpret_cast<const char16_t*>(unicode.getBuffer()) + start, std::size_t(end - start));
        return true;
    });
    return out;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

// Types one line: unmapped runs are flushed before each mapped character and at the end.
template <typename Iterator>
void appendLine(std::vector<PostedEvent>& out, Iterator begin, Iterator end, const KeyboardLayoutKeys* layout) {
    std::u16string pending;
    for (auto c = begin; c != end; ++c) {
        std::optional<KeyboardLayoutKeys::Key> key;
        if (layout && !layout->empty()) key = layout->find(utf8(*c));
        if (key) {
            // Flushing first keeps the typing order: with only a and b mapped, "aéb" becomes the
            // key for a, a Unicode stroke for é, then the key for b.
            KeyStrokes::appendUnicode(out, pending);
            pending.clear();
            KeyStrokes::appendMapped(out, *c, *key);
        } else {
            pending += *c;
        }
    }
    KeyStrokes::appendUnicode(out, pending);
}

} // namespace

std::size_t characterLimit() { return ombrel::InputEvent::maxTextChunkLength; }

std::vector<PostedEvent> textEvents(std::string_view text, const KeyboardLayoutKeys* layout) {
    std::vector<PostedEvent> out;
    const auto chars = characters(text);
    auto lineStart = chars.begin();
    for (auto c = chars.begin(); c != chars.end(); ++c) {
        if (*c != u"\n") continue;
        appendLine(out, lineStart, c, layout);
        KeyStrokes::appendPress(out, KeyStrokes::returnKey, {});
        lineStart = c + 1;
    }
    // Types what follows the last line feed. An empty piece adds no events, so "ab" plus a line
    // feed ends with Return.
    appendLine(out, lineStart, chars.end(), layout);
    return out;
}

std::vector<PostedEvent> editEvents(std::int64_t deleteBackward, std::string_view insert,
                                    const KeyboardLayoutKeys* layout) {
    std::vector<PostedEvent> out;
    const auto deletes = std::min(std::max<std::int64_t>(deleteBackward, 0), ombrel::InputEvent::maxDeleteBackward);
    for (std::int64_t i = 0; i < deletes; ++i) KeyStrokes::appendPress(out, KeyStrokes::deleteKey, {});

    std::string text(insert);
    // Replacing single bytes is sound in UTF-8, where multi-byte characters contain no ASCII
    // bytes. It runs before the split, so a CR LF pair becomes two spaces.
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    const auto chars = characters(text);
    appendLine(out, chars.begin(), chars.end(), layout);
    return out;
}

} // namespace velvane::TextTyping
