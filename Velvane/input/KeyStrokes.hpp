#pragma once

#include "Ombrel/protocol/KeyModifiers.hpp"
#include "Velvane/platform/KeyboardLayoutKeys.hpp"
#include "Velvane/platform/PostedEvent.hpp"

#include <cstdint>
#include <string>
#include <vector>

// The key events of whole strokes, and the flags that keys carry. Key codes are the phone's.
namespace velvane::KeyStrokes {

inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t deleteKey = 51;
inline constexpr std::uint16_t capsLock = 57;
// Unicode text goes out on this key with at most this many UTF-16 units per stroke.
inline constexpr std::uint16_t unicodeKey = 0;
inline constexpr std::size_t unicodeChunkUnits = 20;

// The flag of a modifier key held through key changes (left or right command, shift, option,
// control, and fn); 0 for other keys.
std::uint64_t modifierFlag(std::uint16_t code);
bool isArrowKey(std::uint16_t code);
bool isFunctionRowKey(std::uint16_t code);

// A complete stroke of `code` with the modifiers of `modifiers` pressed around it (control,
// option, shift, command, function; released in reverse). Other bits are ignored.
void appendPress(std::vector<PostedEvent>& out, std::uint16_t code, ombrel::KeyModifiers modifiers);
// A stroke of the key that types `character` in the layout, with the character attached.
void appendMapped(std::vector<PostedEvent>& out, const std::u16string& character, KeyboardLayoutKeys::Key key);
// Text typed as Unicode on the unicode key, in chunks that never split a surrogate pair.
void appendUnicode(std::vector<PostedEvent>& out, const std::u16string& text);

} // namespace velvane::KeyStrokes
