/*
 * Finds the application a name refers to by comparing folded copies of the texts. findApp trims
 * the query and drops a ".app" ending, tries bundle identifiers with caseFolded, then tries names
 * with the looser searchFolded. Names pass through three tests from strict to loose, and the first
 * test with a match decides. The helpers fall back to less processed text when an ICU step fails,
 * so a lookup still gives an answer.
 */
#include "Ombrel/models/AppLookup.hpp"

#include "Ombrel/models/NameOrder.hpp"
#include "Ombrel/protocol/UnicodeText.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace ombrel {

namespace {

// Tab is named explicitly because Unicode classes it as a control character, not a space
// separator.
bool isWhitespace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

bool isWhitespaceOrNewline(UChar32 c) {
    const auto type = u_charType(c);
    return (c >= 0x09 && c <= 0x0d) || c == 0x85 || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
           type == U_PARAGRAPH_SEPARATOR;
}

// Returns the text unchanged when there is no normalizer or when normalizing fails.
icu::UnicodeString normalized(const icu::Normalizer2* normalizer, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer ? normalizer->normalize(text, status) : text;
    return U_SUCCESS(status) ? out : text;
}

// Equal for texts that differ only in case (compared as canonically equivalent).
icu::UnicodeString caseFolded(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString folded(text);
    folded.foldCase();
    // Decomposing after folding makes both spellings of an accented letter equal: É as one
    // character and as E plus U+0301 both end as e plus U+0301.
    return normalized(U_SUCCESS(status) ? nfd : nullptr, folded);
}

// Equal for texts that differ only in case, diacritics or character width.
icu::UnicodeString searchFolded(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // One check covers all three requests, since ICU calls do nothing once the status holds a
    // failure.
    if (U_FAILURE(status)) return caseFolded(text);

    icu::UnicodeString narrowed;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        const auto kind = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString mapping;
        // Only wide and narrow forms are replaced, such as full-width Ａ by A. Other compatibility
        // characters, such as ligatures, stay as they are, which full NFKD would not allow.
        if ((kind == U_DT_WIDE || kind == U_DT_NARROW) && nfkd->getDecomposition(c, mapping)) {
            narrowed.append(mapping);
        } else {
            narrowed.append(c);
        }
    }
    narrowed.foldCase();
    const icu::UnicodeString decomposed = normalized(nfd, narrowed);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        // After decomposition the diacritics stand alone as non-spacing marks and can be dropped,
        // so é becomes e.
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    }
    // Recomposing keeps the prefix and substring tests on whole characters: left decomposed, the
    // Hangul syllable 가 would count as the beginning of 각.
    return normalized(nfc, bare);
}

int32_t characterCount(const icu::UnicodeString& text) {
    int32_t count = 0;
    // If the walk reports false, its partial count is discarded and code points are counted
    // instead.
    if (!UnicodeText::forEachCharacter(text, [&](std::int32_t, std::int32_t) { return ++count, true; })) {
        return text.countChar32();
    }
    return count;
}

} // namespace

std::optional<AppInfo> findApp(std::string_view name, const std::vector<AppInfo>& apps) {
    icu::UnicodeString query = UnicodeText::trimmed(UnicodeText::fromUTF8(name), isWhitespaceOrNewline);
    icu::UnicodeString lower(query);
    lower.toLower(icu::Locale::getRoot());
    if (lower.endsWith(icu::UnicodeString(u".app"))) {
        // Lower-casing can change the length of a text (İ becomes two code units), so the four
        // units are cut by the query's own length. The second trim turns "Safari .app" into
        // "Safari".
        query = UnicodeText::trimmed(icu::UnicodeString(query, 0, query.length() - 4), isWhitespace);
    }
    // Must come before the name tests, because an empty query would be a prefix of every name.
    if (query.isEmpty()) return std::nullopt;

    const icu::UnicodeString queryCase = caseFolded(query);
    for (const auto& app : apps) {
        if (caseFolded(UnicodeText::fromUTF8(app.bundleID)) == queryCase) return app;
    }

    const icu::UnicodeString folded = searchFolded(query);
    std::vector<icu::UnicodeString> names;
    names.reserve(apps.size());
    // Folded once up front, since up to three passes read them; names[i] belongs to apps[i].
    for (const auto& app : apps) names.push_back(searchFolded(UnicodeText::fromUTF8(app.name)));

    using Test = bool (*)(const icu::UnicodeString&, const icu::UnicodeString&);
    const Test tests[] = {
        [](const icu::UnicodeString& n, const icu::UnicodeString& q) -> bool { return n == q; },
        [](const icu::UnicodeString& n, const icu::UnicodeString& q) -> bool { return n.startsWith(q); },
        [](const icu::UnicodeString& n, const icu::UnicodeString& q) -> bool { return n.indexOf(q) >= 0; },
    };
    const NameOrder order;
    // Each pass scans the whole list before a looser one is tried. For "note" with Keynote and
    // Notes, nothing is equal, the prefix pass picks Notes, and Keynote is never considered.
    for (Test passes : tests) {
        std::optional<std::size_t> best;
        int32_t bestLength = 0;
        for (std::size_t i = 0; i < apps.size(); ++i) {
            if (!passes(names[i], folded)) continue;
            const int32_t length = characterCount(UnicodeText::fromUTF8(apps[i].name));
            // Lengths come from the original names, not the folded ones. Both comparisons are
            // strict, so on a full tie the application listed earlier stays.
            if (!best || length < bestLength || (length == bestLength && order.before(apps[i].name, apps[*best].name))) {
                best = i;
                bestLength = length;
            }
        }
        if (best) return apps[*best];
    }
    return std::nullopt;
}

} // namespace ombrel
