/*
 * Wraps ICU for UTF-8 conversion, trimming and character walking. Both forEachCharacter overloads
 * create their own root-locale break iterator, give it the text and pass it to walk, which hands
 * neighbouring boundaries to the visitor. They differ in the index unit: UTF-16 units for a
 * UnicodeString, bytes for UTF-8 read through a UText.
 */
#include "Ombrel/protocol/UnicodeText.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

namespace ombrel::UnicodeText {

namespace {

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

std::unique_ptr<icu::BreakIterator> characterBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    return breaks;
}

// Walks the boundaries of a break iterator that has its text.
template <typename Index, typename Visit>
void walk(icu::BreakIterator& breaks, const Visit& visit) {
    // Each end becomes the next start, so the ranges leave no gaps: "ab" gives 0 to 1, then 1 to
    // 2. Empty text has no second boundary, so nothing is visited.
    for (std::int32_t start = breaks.first(), end = breaks.next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks.next()) {
        if (!visit(static_cast<Index>(start), static_cast<Index>(end))) return;
    }
}

} // namespace

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString trimmed(const icu::UnicodeString& text, bool (*trim)(UChar32)) {
    std::int32_t start = 0;
    std::int32_t end = text.length();
    while (start < end && trim(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        // Steps back by a whole code point, so a surrogate pair is tested as one scalar and not
        // cut in half.
        const std::int32_t previous = text.moveIndex32(end, -1);
        if (!trim(text.char32At(previous))) break;
        end = previous;
    }
    return icu::UnicodeString(text, start, end - start);
}

bool forEachCharacter(const icu::UnicodeString& text, const std::function<bool(std::int32_t, std::int32_t)>& visit) {
    auto breaks = characterBreaks();
    if (!breaks) return false;
    breaks->setText(text);
    walk<std::int32_t>(*breaks, visit);
    // A walk that the visitor stopped early also counts as success.
    return true;
}

bool forEachCharacter(std::string_view text, const std::function<bool(std::size_t, std::size_t)>& visit) {
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the caller's bytes in place, so they must stay unchanged until the walk
    // ends.
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return false;
    auto breaks = characterBreaks();
    if (!breaks) return false;
    breaks->setText(utext.get(), status);
    if (U_FAILURE(status)) return false;
    walk<std::size_t>(*breaks, visit);
    return true;
}

} // namespace ombrel::UnicodeText
