/*
 * Builds the key-down and key-up events of whole strokes and appends them to the caller's vector;
 * nothing is posted here. Plain presses and layout-mapped characters both go through
 * aroundModifiers, which wraps a stroke in its modifier keys and hands it the flags they produce.
 * Unicode text skips that step and goes out in chunks with no flags. The functions that classify
 * key codes keep no state and also serve the code that posts single key changes.
 */
#include "Velvane/input/KeyStrokes.hpp"

#include "Ombrel/models/MacKeyCode.hpp"

#include <algorithm>
#include <array>

namespace velvane::KeyStrokes {
namespace {

struct ModifierKey {
    ombrel::KeyModifiers member;
    std::uint16_t code;
    std::uint64_t flag;
};

// Press order; release is the reverse.
constexpr std::array<ModifierKey, 5> modifierKeys{{
    {ombrel::KeyModifiers::control, 59, EventFlags::control},
    {ombrel::KeyModifiers::option, 58, EventFlags::option},
    {ombrel::KeyModifiers::shift, 56, EventFlags::shift},
    {ombrel::KeyModifiers::command, 55, EventFlags::command},
    {ombrel::KeyModifiers::function, 63, EventFlags::secondaryFn},
}};

constexpr std::uint16_t fnFlagKey = 131;
constexpr std::uint64_t arrowFlags = EventFlags::numericPad | EventFlags::secondaryFn;

PostedEvent::Keyboard key(std::uint16_t code, bool down, std::uint64_t flags, std::u16string unicode = {}) {
    return PostedEvent::Keyboard{code, down, flags, false, std::move(unicode)};
}

// Presses the selected modifier rows, runs `stroke` with their flags, releases them in reverse.
template <typename Stroke>
void aroundModifiers(std::vector<PostedEvent>& out, ombrel::KeyModifiers modifiers, Stroke stroke) {
    std::vector<const ModifierKey*> selected;
    for (const auto& row : modifierKeys) {
        if (modifiers.contains(row.member)) selected.push_back(&row);
    }
    std::uint64_t held = 0;
    for (const auto* row : selected) {
        // The flag joins before the key-down and leaves before the key-up. Shift with command
        // gives 56 down at 0x20000, 55 down at 0x120000, the stroke, 55 up at 0x20000, then 56 up
        // at 0.
        held |= row->flag;
        out.push_back(key(row->code, true, held));
    }
    stroke(held);
    for (auto row = selected.rbegin(); row != selected.rend(); ++row) {
        held &= ~(*row)->flag;
        out.push_back(key((*row)->code, false, held));
    }
}

} // namespace

std::uint64_t modifierFlag(std::uint16_t code) {
    switch (code) {
    case 54:
    case 55: return EventFlags::command;
    case 56:
    case 60: return EventFlags::shift;
    case 58:
    case 61: return EventFlags::option;
    case 59:
    case 62: return EventFlags::control;
    case 63: return EventFlags::secondaryFn;
    default: return 0;
    }
}

bool isArrowKey(std::uint16_t code) { return code >= 123 && code <= 126; }

bool isFunctionRowKey(std::uint16_t code) {
    const auto& keys = ombrel::MacKeyCode::functionKeys;
    return std::find(keys.begin(), keys.end(), code) != keys.end();
}

void appendPress(std::vector<PostedEvent>& out, std::uint16_t code, ombrel::KeyModifiers modifiers) {
    aroundModifiers(out, modifiers, [&](std::uint64_t held) {
        std::uint64_t flags = held;
        // Key-class flags go on the stroke alone, not on the modifier events around it: shift with
        // arrow 123 carries 0x20000 | 0xA00000 = 0xA20000.
        if (isArrowKey(code)) flags |= arrowFlags;
        if (isFunctionRowKey(code) || code == fnFlagKey) flags |= EventFlags::secondaryFn;
        out.push_back(key(code, true, flags));
        out.push_back(key(code, false, flags));
    });
}

void appendMapped(std::vector<PostedEvent>& out, const std::u16string& character, KeyboardLayoutKeys::Key mapped) {
    aroundModifiers(out, mapped.modifiers, [&](std::uint64_t held) {
        out.push_back(key(mapped.code, true, held, character));
        out.push_back(key(mapped.code, false, held, character));
    });
}

void appendUnicode(std::vector<PostedEvent>& out, const std::u16string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = std::min(unicodeChunkUnits, text.size() - start);
        const bool last = start + length == text.size();
        // A unit such as 0xD83D, masked to 0xD800, is a high surrogate whose partner starts the
        // next chunk, so it moves there too and this chunk keeps 19 units. Only full chunks are
        // shortened, so length stays above zero and the loop advances. The last chunk is left
        // alone, as no unit follows it.
        if (!last && (text[start + length - 1] & 0xFC00) == 0xD800) --length;
        const std::u16string chunk = text.substr(start, length);
        out.push_back(key(unicodeKey, true, 0, chunk));
        out.push_back(key(unicodeKey, false, 0, chunk));
        start += length;
    }
}

} // namespace velvane::KeyStrokes
