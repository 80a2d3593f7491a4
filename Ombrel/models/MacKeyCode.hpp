#pragma once

// Mac virtual key codes: the numbers that name the physical keys of a host keyboard, as key input
// carries them from the phone. Named codes of the special and modifier keys, the digit and
// function-key codes, and lookups from a typed character (US layout) and from a USB HID usage of
// the Keyboard/Keypad page.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace ombrel::MacKeyCode {

inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t deleteKey = 51; // backspace
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t forwardDelete = 117;
inline constexpr std::uint16_t home = 115;
inline constexpr std::uint16_t end = 119;
inline constexpr std::uint16_t pageUp = 116;
inline constexpr std::uint16_t pageDown = 121;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
inline constexpr std::uint16_t downArrow = 125;
inline constexpr std::uint16_t upArrow = 126;
inline constexpr std::uint16_t slash = 44;
inline constexpr std::uint16_t command = 55;
inline constexpr std::uint16_t shift = 56;
inline constexpr std::uint16_t capsLock = 57;
inline constexpr std::uint16_t option = 58;
inline constexpr std::uint16_t control = 59;
inline constexpr std::uint16_t rightShift = 60;
inline constexpr std::uint16_t rightOption = 61;
inline constexpr std::uint16_t rightControl = 62;
inline constexpr std::uint16_t function = 63;
inline constexpr std::uint16_t rightCommand = 54;

// Indexed by the digit: digits[0] is the 0 key.
inline constexpr std::array<std::uint16_t, 10> digits{29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
// F1 to F12 in order.
inline constexpr std::array<std::uint16_t, 12> functionKeys{122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};

// The key of each unshifted character of the US layout (letters in lower case only).
const std::map<char32_t, std::uint16_t>& characterTable();
// For each shifted symbol, the unshifted character on the same key.
const std::map<char32_t, char32_t>& shiftedSymbolTable();
// USB HID usages of the Keyboard/Keypad page (0x07) that have a host key.
const std::map<std::int64_t, std::uint16_t>& hidUsageTable();

struct CharacterKey {
    std::uint16_t code = 0;
    bool needsShift = false;
    bool operator==(const CharacterKey&) const = default;
};

// The key that types `character` (one character, UTF-8) on the US layout, and whether Shift is
// needed; none for characters the layout has no key for (é, €) and for anything but one character.
std::optional<CharacterKey> keyCode(std::string_view character);

std::optional<std::uint16_t> keyCodeForHIDUsage(std::int64_t usage);

} // namespace ombrel::MacKeyCode
