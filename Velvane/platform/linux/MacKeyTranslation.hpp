#pragma once

#include <cstdint>
#include <optional>

// Phone key codes (Mac virtual key codes) on a Linux desktop. The key-code table names each Mac
// key by its USB HID usage; the kernel's fixed HID-to-evdev assignment gives its evdev code, and
// X servers on evdev number keys as the evdev code plus 8.
//
// Command is the key beside the space bar, Super (left and right); option is Alt. The fn key (63)
// has no key of its own on a PC keyboard (it lives in the keyboard's firmware): it posts nothing,
// and the flags it adds to other keys have no X counterpart, since X reads modifiers from the
// keys actually held.
namespace velvane::MacKeyTranslation {

std::optional<std::uint16_t> evdevCode(std::uint16_t macCode);
std::optional<std::uint8_t> xKeycode(std::uint16_t macCode);
// The Mac key of an X keycode; none for keys the phone cannot name.
std::optional<std::uint16_t> macCode(std::uint8_t xKeycode);

// The keysym a media or system key stands for: the auxiliary-control types (volume, brightness,
// mute, playback) and the key codes of the system keys (160, 176, 177, 178). 0 when none.
std::uint32_t mediaKeysymForType(int mediaKeyType);
std::uint32_t mediaKeysymForCode(std::uint16_t macCode);

} // namespace velvane::MacKeyTranslation
