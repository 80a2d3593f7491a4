#include "Ombrel/protocol/InputEvent.hpp"

#include "Ombrel/protocol/UnicodeText.hpp"

namespace ombrel {

bool InputEvent::isRelease() const {
    if (const auto* b = std::get_if<Button>(this)) return !b->down;
    if (const auto* k = std::get_if<KeyChange>(this)) return !k->down;
    return false;
}

namespace {

// Byte offsets of the character boundaries, every maxTextChunkLength-th one, or none when ICU
// cannot segment the text.
std::optional<std::vector<std::size_t>> chunkBoundaries(std::string_view text, std::size_t charactersPerChunk) {
    std::vector<std::size_t> cuts;
    std::size_t count = 0;
    const bool segmented = UnicodeText::forEachCharacter(text, [&](std::size_t, std::size_t end) {
        if (++count == charactersPerChunk) {
            cuts.push_back(end);
            count = 0;
        }
        return true;
    });
    if (!segmented) return std::nullopt;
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
