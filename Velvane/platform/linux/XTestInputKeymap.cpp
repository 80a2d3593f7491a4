// The keymap side of XTestInput: reading the keymap, following its changes, temporary keysym
// bindings on spare keycodes, and the XTest keyboard's own autorepeat.
#include "Velvane/platform/linux/XTestInput.hpp"

#include "Velvane/platform/linux/MacKeyTranslation.hpp"
#include "Velvane/platform/linux/XcbConnection.hpp"
#include "Velvane/platform/linux/XkbLayoutScan.hpp"

#include <xcb/xinput.h>
#include "Velvane/platform/linux/XcbXkb.hpp"
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace velvane {
namespace {

// The leading fields every XKB event shares.
struct XkbEventHead {
    std::uint8_t responseType;
    // XKB events share one response code, so this second byte tells them apart.
    std::uint8_t xkbType;
};

} // namespace

// Replaces the keymap, both lookup states and the list of spare keycodes together. When the
// server's keymap cannot be read it returns before changing any member, so the previous keymap
// stays in use.
bool XTestInput::refreshKeymap() {
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection_, keyboardDevice_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    xkb_state* deviceState = xkb_x11_state_new_from_device(keymap, connection_, keyboardDevice_);
    // The effective layout combines the base, latched and locked groups; without a device state
    // the first layout is assumed.
    const xkb_layout_index_t layout = deviceState ? xkb_state_serialize_layout(deviceState, XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    if (deviceState) xkb_state_unref(deviceState);

    if (plainState_) xkb_state_unref(plainState_);
    if (shiftState_) xkb_state_unref(shiftState_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    layout_ = layout;
    plainState_ = xkb_state_new(keymap_);
    shiftState_ = xkb_state_new(keymap_);
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    // The last argument sets the locked layout. The states start without modifiers and only
    // shiftState_ gets shift, so a Caps Lock active on the real keyboard does not alter what
    // keyTypes() sees.
    if (plainState_) xkb_state_update_mask(plainState_, 0, 0, 0, 0, 0, layout_);
    if (shiftState_ && shift != XKB_MOD_INVALID) xkb_state_update_mask(shiftState_, 1u << shift, 0, 0, 0, 0, layout_);

    // Bindings the change left in place stay ours (a layout switch or another key's change keeps
    // them); the others went with a replaced keymap.
    const auto stillBound = [&](std::uint8_t keycode, std::uint32_t keysym) {
        const xkb_keysym_t* syms = nullptr;
        // bind() writes the keysym into the first position of the key, so layout 0, level 0 is the
        // place to look.
        return xkb_keymap_key_get_syms_by_level(keymap_, keycode, 0, 0, &syms) == 1 && syms[0] == keysym;
    };
    std::erase_if(bindings_, [&](const auto& b) { return !stillBound(b.second, b.first); });
    std::erase_if(bindingUse_, [&](std::uint32_t sym) { return !bindings_.contains(sym); });
    std::set<std::uint8_t> bound;
    for (const auto& [keysym, keycode] : bindings_) bound.insert(keycode);

    spareKeycodes_.clear();
    spareSet_.clear();
    // Spare: no symbols in any layout (or a binding of ours), and no key the phone can name (so the
    // layout scan never sees a binding).
    for (xkb_keycode_t kc = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(keymap_));
         kc <= std::min<xkb_keycode_t>(255, xkb_keymap_max_keycode(keymap_)); ++kc) {
        // Bound keycodes have symbols now but must stay listed, because bind() compares the number
        // of bindings with the size of this list. With 5 spares of which 2 are bound, a list of
        // only the 3 free ones would make bind() evict a binding while free keycodes remain.
        if (xkb_keymap_num_layouts_for_key(keymap_, kc) != 0 && !bound.contains(std::uint8_t(kc))) continue;
        if (MacKeyTranslation::macCode(std::uint8_t(kc))) continue;
        spareKeycodes_.push_back(std::uint8_t(kc));
        spareSet_.insert(std::uint8_t(kc));
    }
    return true;
}

// Empties the event queue without blocking and refreshes the keymap at most once, however many
// changes were queued. Events of other kinds are just freed.
void XTestInput::drainEvents() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & 0x7f) == xkbEventBase_) {
            switch (reinterpret_cast<const XkbEventHead*>(event)->xkbType) {
            case XCB_XKB_NEW_KEYBOARD_NOTIFY: changed = true; break;
            // bind() and restoreBindings() cause map events as well; counting those would report a
            // layout change for each typed character.
            case XCB_XKB_MAP_NOTIFY: changed = changed || !isOwnMapChange(event); break;
            case XCB_XKB_STATE_NOTIFY: {
                const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
                if (state->changed & (XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH |
                                      XCB_XKB_STATE_PART_GROUP_LOCK)) {
                    // A group event that names the layout already in use needs no refresh.
                    changed = changed || xkb_layout_index_t(state->group) != layout_;
                }
                break;
            }
            default: break;
            }
        }
        std::free(event);
    }
    if (changed) {
        // Stays set until takeLayoutChange() collects it, so a change noticed while posting a key
        // is not lost.
        layoutChanged_ = true;
        refreshKeymap();
    }
}

// Judges by keycodes alone: the change is ours when the whole reported range is spare. For a first
// keycode of 200 and a count of 2, both 200 and 201 have to be in spareSet_.
bool XTestInput::isOwnMapChange(const xcb_generic_event_t* event) const {
    const auto* map = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
    // An event without keysym changes concerns other parts of the map, which bindings do not touch
    // directly.
    if (map->nKeySyms == 0) return false;
    for (unsigned kc = map->firstKeySym; kc < unsigned(map->firstKeySym) + map->nKeySyms; ++kc) {
        if (kc > 255 || !spareSet_.contains(std::uint8_t(kc))) return false;
    }
    return true;
}

std::optional<KeyboardLayoutKeys> XTestInput::currentKeys() {
    drainEvents();
    if (!keymap_) return std::nullopt;
    return scanKeymap(keymap_, layout_);
}

bool XTestInput::takeLayoutChange() {
    drainEvents();
    // Reading clears the flag, so a change is reported once.
    return std::exchange(layoutChanged_, false);
}

std::optional<std::uint8_t> XTestInput::existingKeycode(std::uint32_t keysym) const {
    if (!keymap_) return std::nullopt;
    for (xkb_keycode_t kc = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(keymap_));
         kc <= std::min<xkb_keycode_t>(255, xkb_keymap_max_keycode(keymap_)); ++kc) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap_, kc, layout_, 0, &syms);
        // Only the unshifted level of the current layout is searched, since the key will be
        // pressed without modifiers. The lowest matching keycode wins.
        if (n == 1 && syms[0] == keysym) return std::uint8_t(kc);
    }
    return std::nullopt;
}

// Finds a keycode for the keysym in this order: its present binding, a free spare, the spare of
// the least recently used binding. With two spares bound to a and then b, asking for c takes the
// keycode of a, unless a was asked for again after b.
std::optional<std::uint8_t> XTestInput::bind(std::uint32_t keysym) {
    std::uint8_t keycode = 0;
    if (auto bound = bindings_.find(keysym); bound != bindings_.end()) {
        keycode = bound->second;
        // Taken out here and appended again below, which moves the keysym to the most recently
        // used end.
        bindingUse_.remove(keysym);
    } else if (bindings_.size() < spareKeycodes_.size()) {
        std::set<std::uint8_t> used;
        for (const auto& [sym, kc] : bindings_) used.insert(kc);
        for (const auto kc : spareKeycodes_) {
            if (!used.contains(kc)) {
                keycode = kc;
                break;
            }
        }
    } else if (!bindingUse_.empty()) {
        // Every spare is taken: the least recently used binding gives up its keycode.
        const auto oldest = bindingUse_.front();
        bindingUse_.pop_front();
        keycode = bindings_.at(oldest);
        bindings_.erase(oldest);
    } else {
        return std::nullopt; // a keymap without a spare keycode
    }
    if (!bindings_.contains(keysym)) {
        const xcb_keysym_t syms[2] = {keysym, keysym}; // the same with and without shift
        // Requests on one connection are handled in order, so the server has the new mapping
        // before the key press that follows.
        xcb_change_keyboard_mapping(connection_, 1, keycode, 2, syms);
        bindings_[keysym] = keycode;
    }
    bindingUse_.push_back(keysym);

    // Each call starts the wait again for all bindings, so they are restored together, one
    // bindingLifetime after the last use of any.
    if (restoreTimer_.isValid()) restoreTimer_.cancel();
    restoreTimer_ = queue_->postAfter(bindingLifetime, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        restoreBindings();
        // This runs from the queue and not inside post(), so nothing else would send the requests
        // out.
        xcb_flush(connection_);
    });
    return keycode;
}

void XTestInput::restoreBindings() {
    for (const auto& [keysym, keycode] : bindings_) {
        if (pressed_.contains(keycode)) continue; // still held: restored with the next batch
        const xcb_keysym_t none[2] = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
        xcb_change_keyboard_mapping(connection_, 1, keycode, 2, none);
    }
    // Uses the same test as the loop above, so exactly the bindings whose keycodes were emptied
    // are forgotten.
    std::erase_if(bindings_, [&](const auto& b) { return !pressed_.contains(b.second); });
    std::erase_if(bindingUse_, [&](std::uint32_t sym) { return !bindings_.contains(sym); });
}

// Switching off records the keyboards it changed, and switching on touches only those, so a
// keyboard whose repeat was already off stays off.
void XTestInput::setServerRepeat(bool enabled) {
    // Not sent (its part of the controls is left unchanged), but the request copies it.
    static constexpr std::uint8_t noPerKeyRepeat[32] = {};
    if (enabled) {
        for (const auto device : quietXTestKeyboards_) {
            xcb_xkb_set_controls(connection_, device, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, XCB_XKB_BOOL_CTRL_REPEAT_KEYS,
                                 XCB_XKB_BOOL_CTRL_REPEAT_KEYS, XCB_XKB_CONTROL_CONTROLS_ENABLED, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, noPerKeyRepeat);
        }
        quietXTestKeyboards_.clear();
        return;
    }
    // XInput 2 expects a client to announce its version before it sends other requests.
    auto version = xcbReply(xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
    if (!version) return;
    auto devices = xcbReply(xcb_input_xi_query_device_reply(connection_, xcb_input_xi_query_device(connection_, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!devices) return;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
        if (it.data->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD) continue;
        const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                    std::size_t(xcb_input_xi_device_info_name_length(it.data)));
        // The X server builds these names from the master keyboard's name plus this ending, as in
        // "Virtual core XTEST keyboard".
        if (!name.ends_with(" XTEST keyboard")) continue;
        const auto device = it.data->deviceid;
        auto controls = xcbReply(xcb_xkb_get_controls_reply(connection_, xcb_xkb_get_controls(connection_, device), nullptr));
        if (!controls || !(controls->enabledControls & XCB_XKB_BOOL_CTRL_REPEAT_KEYS)) continue;
        // The two masks limit the request to the repeat bit of the enabled controls, so the zeros
        // passed for the other controls change nothing.
        xcb_xkb_set_controls(connection_, device, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, XCB_XKB_BOOL_CTRL_REPEAT_KEYS, 0,
                             XCB_XKB_CONTROL_CONTROLS_ENABLED, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, noPerKeyRepeat);
        quietXTestKeyboards_.push_back(device);
    }
}

} // namespace velvane
