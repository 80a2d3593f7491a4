#include "Ombrel/protocol/InputEvent.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

namespace ombrel {

bool InputEvent::isRelease() const {
    if (const auto* b = std::get_if<Button>(this)) return !b->down;
    if (const auto* k = std::get_if<KeyChange>(this)) return !k->down;
    return false;
}

namespace {

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// Byte offsets of the character boundaries, every maxTextChunkLength-th one, or none when ICU
// cannot segment the text.
std::optional<std::vector<std::size_t>> chunkBoundaries(std::string_view text, std::size_t charactersPerChunk) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return std::nullopt;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) return std::nullopt;
    characters->setText(utext.get(), status);
    if (U_FAILURE(status)) return std::nullopt;

    std::vector<std::size_t> cuts;
    std::size_t count = 0;
    for (int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next()) {
        if (++count == charactersPerChunk) {
            cuts.push_back(static_cast<std::size_t>(at));
            count = 0;
        }
    }
    return cuts;
}

} // namespace

std::vector<InputEvent> InputEvent::textChunks(std::string_view text) {
    std::vector<InputEvent> events;
    if (text.empty()) return events;
    auto cuts = chunkBoundaries(text, maxTextChunkLength);
    if (!cuts) {
        // Without segmentation the text still goes out whole rather than cut at a wrong place.
        events.emplace_back(Text{std::string(text)});
        return events;
    }
    std::size_t start = 0;
    for (std::size_t cut : *cuts) {
        if (cut <= start || cut > text.size()) continue;
        events.emplace_back(Text{std::string(text.substr(start, cut - start))});
        start = cut;
    }
    if (start < text.size()) events.emplace_back(Text{std::string(text.substr(start))});
    return events;
}

} // namespace ombrel
