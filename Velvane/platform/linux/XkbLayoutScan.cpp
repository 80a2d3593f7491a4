/*
 * Works out which character each Mac key code types by pressing nothing real: an xkb_state is set
 * to the wanted layout and modifiers, then asked for the symbol of one keycode after another. A
 * symbol passes several filters before its UTF-8 form is stored with the key and modifiers.
 */
#include "Velvane/platform/linux/XkbLayoutScan.hpp"

#include "Velvane/platform/linux/MacKeyTranslation.hpp"

#include <memory>

namespace velvane {
namespace {

// The keypad and the keys between its codes, Return, Tab, Delete and Escape.
bool skipped(std::uint16_t mac) { return (mac >= 65 && mac <= 92) || mac == 36 || mac == 48 || mac == 51 || mac == 53; }

bool isDeadKey(xkb_keysym_t sym) { return sym >= XKB_KEY_dead_grave && sym <= 0xfe93; } // dead_grave to dead_longsolidusoverlay

// C0, DEL and C1: 0x1b and 0x85 are control characters, the space 0x20 is not.
bool isControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

using StatePtr = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

} // namespace

KeyboardLayoutKeys scanKeymap(xkb_keymap* keymap, xkb_layout_index_t layout) {
    KeyboardLayoutKeys keys;
    if (!keymap) return keys;
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    // Turns the modifier's index into its bit, so index 0 gives mask 1. Mask 0 means the keymap
    // has no shift, and the second pass is dropped.
    const xkb_mod_mask_t shiftMask = shiftIndex == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << shiftIndex;

    struct Pass {
        xkb_mod_mask_t mods;
        ombrel::KeyModifiers modifiers;
    };
    const Pass passes[] = {{0, {}}, {shiftMask, ombrel::KeyModifiers::shift}};
    for (const auto& pass : passes) {
        if (pass.modifiers == ombrel::KeyModifiers::shift && shiftMask == 0) break;
        StatePtr state(xkb_state_new(keymap), &xkb_state_unref);
        if (!state) return keys;
        // The last argument is the locked layout; the other two layout arguments stay 0 so they do
        // not shift the group.
        xkb_state_update_mask(state.get(), pass.mods, 0, 0, 0, 0, layout);
        // macCode takes eight bits, so without the limit keycode 256 would wrap to 0.
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap) && kc <= 255; ++kc) {
            const auto mac = MacKeyTranslation::macCode(std::uint8_t(kc));
            if (!mac || skipped(*mac)) continue;
            const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), kc);
            if (sym == XKB_KEY_NoSymbol || isDeadKey(sym)) continue;
            const std::uint32_t c = xkb_keysym_to_utf32(sym);
            if (c == 0 || isControl(c)) continue;
            char utf8[8] = {};
            // The returned length counts the closing NUL: "a" gives 2, while 1 or less means no
            // text or a failure.
            if (xkb_keysym_to_utf8(sym, utf8, sizeof utf8) <= 1) continue;
            keys.insert(utf8, {*mac, pass.modifiers});
        }
    }
    return keys;
}

} // namespace velvane
