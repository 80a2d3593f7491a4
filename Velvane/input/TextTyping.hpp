#pragma once

#include "Velvane/platform/KeyboardLayoutKeys.hpp"
#include "Velvane/platform/PostedEvent.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

// The key events that type a text or an edit, in order. Characters the layout types with one key
// become strokes of that key; runs of the rest become Unicode strokes.
namespace velvane::TextTyping {

// Typing stops after this many characters (user-perceived), the most one phone message holds.
std::size_t characterLimit();

// Each line feed becomes a Return stroke. `layout` may be null (no usable layout).
std::vector<PostedEvent> textEvents(std::string_view text, const KeyboardLayoutKeys* layout);
// min(max(deleteBackward, 0), 200) Delete strokes, then `insert` with carriage returns and line
// feeds typed as spaces.
std::vector<PostedEvent> editEvents(std::int64_t deleteBackward, std::string_view insert,
                                    const KeyboardLayoutKeys* layout);

} // namespace velvane::TextTyping
