#pragma once

#include "Velvane/platform/KeyboardLayoutKeys.hpp"

#include <xkbcommon/xkbcommon.h>

namespace velvane {

// The map of one layout (group) of an XKB keymap: the keys the phone can name, in increasing
// keycode order, first without modifiers and then with shift; the first key of a character wins.
// Left out: the keypad, Return, Tab, Backspace and Escape, dead keys, keys that type no single
// character, and control characters.
KeyboardLayoutKeys scanKeymap(xkb_keymap* keymap, xkb_layout_index_t layout);

} // namespace velvane
