/*
 * Turns posted events into XTest requests on a private X connection, and answers queries about the
 * pointer and the user's timings. open() connects and runs setUp(), which has to succeed before
 * the object is handed out. post() sends motion, buttons and wheel clicks directly, while key and
 * media events first drain pending X events so that the keymap is current. Presses and releases of
 * keys then go through pressKeycode(), whose pressed_ set also tells the keymap code which
 * bindings are still held. The destructor undoes the bindings and the repeat change before it
 * disconnects.
 */
#include "Velvane/platform/linux/XTestInput.hpp"

#include "Velvane/platform/linux/MacKeyTranslation.hpp"
#include "Velvane/platform/linux/XSettingsWatch.hpp"
#include "Velvane/platform/linux/XcbConnection.hpp"

#include "Velvane/platform/linux/XcbXkb.hpp"
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace velvane {
namespace {

// X carries coordinates in 16 bits. Rounding is downwards on both sides of zero, so -0.5 becomes
// -1, and 40000 is held at 32767.
std::int16_t pixel(double v) {
    return std::int16_t(std::clamp(std::floor(v), double(std::numeric_limits<std::int16_t>::min()),
                                   double(std::numeric_limits<std::int16_t>::max())));
}

// Goes through keysyms, so that keyTypes() can compare the result byte for byte with what
// xkbcommon reports for a key.
std::string utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if ((c & 0xFC00) == 0xD800 && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00) {
            // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // ++i steps over the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        char buffer[8] = {};
        // The returned size includes the terminating null, so a keysym with text gives at least 2.
        if (xkb_keysym_to_utf8(xkb_utf32_to_keysym(c), buffer, sizeof buffer) > 1) out += buffer;
        else out += '?'; // a code point no keysym stands for never matches a key's text
    }
    return out;
}

} // namespace

XTestInput::Opened XTestInput::open(ombrel::QueuePtr queue, const char* display) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect returns an object even when it fails, and that object has to be released as
        // well.
        xcb_disconnect(connection);
        return {nullptr, "cannot connect to the X display"};
    }
    // The input owns the connection from here on: if setUp() fails, its destructor frees what was
    // built so far and disconnects.
    std::unique_ptr<XTestInput> input(new XTestInput(std::move(queue), connection, screen));
    std::string failure;
    if (!input->setUp(failure)) return {nullptr, failure};
    return {std::move(input), {}};
}

XTestInput::XTestInput(ombrel::QueuePtr queue, xcb_connection_t* connection, int screen)
    : queue_(std::move(queue)), connection_(connection), screenNumber_(screen) {}

XTestInput::~XTestInput() {
    // The timer's callback uses this object, so it is stopped before anything is taken apart.
    if (restoreTimer_.isValid()) restoreTimer_.cancel();
    restoreBindings();
    setServerRepeat(true);
    // Wait until the server has taken the restores, so whoever comes next finds them done.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    // Each of these is still null when setUp() failed before creating it.
    if (plainState_) xkb_state_unref(plainState_);
    if (shiftState_) xkb_state_unref(shiftState_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
    xcb_disconnect(connection_);
}

bool XTestInput::setUp(std::string& failure) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // When the screen number is past the last screen, rem reaches 0 and the check below fails.
    for (int i = 0; i < screenNumber_ && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        failure = "the X display has no screen " + std::to_string(screenNumber_);
        return false;
    }
    root_ = it.data->root;

    auto version = xcbReply(xcb_test_get_version_reply(connection_, xcb_test_get_version(connection_, 2, 2), nullptr));
    if (!version) {
        failure = "the X server has no XTest extension";
        return false;
    }
    std::uint8_t errorBase = 0;
    // Has to come before the device lookup, the keymap read and the other XKB requests. It also
    // fills xkbEventBase_, by which drainEvents() recognises XKB events.
    if (!xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEventBase_,
                                     &errorBase)) {
        failure = "the X server has no usable XKB extension";
        return false;
    }
    keyboardDevice_ = xkb_x11_get_core_keyboard_device_id(connection_);
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (keyboardDevice_ < 0 || !context_ || !refreshKeymap()) {
        failure = "the X server's keymap cannot be read";
        return false;
    }

    // Layout switches and keymap changes.
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    // Only the group parts are selected, so pressing and releasing modifiers sends no state events
    // to this connection.
    details.affectState = XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    details.stateDetails = details.affectState;
    const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                   XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_KEY_ACTIONS;
    xcb_xkb_select_events_aux(connection_, xcb_xkb_device_spec_t(keyboardDevice_),
                              XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                  XCB_XKB_EVENT_TYPE_STATE_NOTIFY,
                              0, 0, mapParts, mapParts, &details);

    // Both atoms are kept because doubleClickInterval() reads the setting anew on each call.
    settingsSelection_ = xcbAtom(connection_, "_XSETTINGS_S" + std::to_string(screenNumber_));
    settingsProperty_ = xcbAtom(connection_, "_XSETTINGS_SETTINGS");
    setServerRepeat(false);
    xcb_flush(connection_);
    return true;
}

// Posting ------------------------------------------------------------------------------------

void XTestInput::post(const PostedEvent& event) {
    if (xcb_connection_has_error(connection_)) return;
    using Type = PostedEvent::Mouse::Type;
    if (const auto* mouse = std::get_if<PostedEvent::Mouse>(&event)) {
        switch (mouse->type) {
        case Type::moved:
        case Type::leftDragged:
            xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, pixel(mouse->location.x),
                                pixel(mouse->location.y), 0);
            break;
        // Button events carry no position: they act where the pointer already is, and the location
        // in the event is not used. A click elsewhere needs a move posted first.
        case Type::leftDown: xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0); break;
        case Type::leftUp: xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0); break;
        case Type::rightDown: xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0); break;
        case Type::rightUp: xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0); break;
        }
    } else if (const auto* wheel = std::get_if<PostedEvent::ScrollWheel>(&event)) {
        const auto notches = notches_.add(wheel->wheel1, wheel->wheel2);
        const auto click = [&](std::uint8_t button, std::int64_t count) {
            for (std::int64_t i = 0; i < count; ++i) {
                xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            }
        };
        // The core protocol has no wheel amounts, so each notch is a press and release of a
        // button. A vertical count of 3 clicks button 4 three times, -2 clicks button 5 twice, and
        // 0 selects button 5 but clicks it zero times.
        click(notches.vertical > 0 ? 4 : 5, std::abs(notches.vertical));
        click(notches.horizontal > 0 ? 6 : 7, std::abs(notches.horizontal));
    } else if (const auto* key = std::get_if<PostedEvent::Keyboard>(&event)) {
        // A layout switch that is still queued has to be applied first, or keyTypes() would judge
        // the key by the old layout.
        drainEvents();
        postKey(*key);
    } else if (const auto* system = std::get_if<PostedEvent::SystemDefined>(&event)) {
        drainEvents();
        if (const auto keysym = MacKeyTranslation::mediaKeysymForType(system->mediaKeyType())) {
            strokeKeysym(keysym, system->pressed(), true);
        }
    }
    xcb_flush(connection_);
}

// Chooses between a media keysym, the translated key itself, and typing the text on spare
// keycodes. The key itself is used when the event has no text or when keyTypes() confirms that it
// gives this text: a key that yields "a" is pressed for "a", but for "ä" the text goes to
// typeText().
void XTestInput::postKey(const PostedEvent::Keyboard& key) {
    if (const auto keysym = MacKeyTranslation::mediaKeysymForCode(key.keyCode)) {
        strokeKeysym(keysym, key.down, true);
        return;
    }
    const auto keycode = MacKeyTranslation::xKeycode(key.keyCode);
    if (key.unicode.empty() || (keycode && keyTypes(*keycode, key.flags & EventFlags::shift, key.unicode))) {
        if (keycode) pressKeycode(*keycode, key.down, key.autorepeat);
        return;
    }
    // Text the key would not type goes out at the key-down; its key-up has nothing left to do.
    if (key.down) typeText(key.unicode);
}

void XTestInput::pressKeycode(std::uint8_t keycode, bool down, bool autorepeat) {
    if (down) {
        // The extra release is sent only for a key that is down; a repeat for a key not recorded
        // in pressed_ goes out as a plain press.
        if (autorepeat && pressed_.contains(keycode)) {
            xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        pressed_.insert(keycode);
    } else if (pressed_.erase(keycode) > 0) {
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
}

void XTestInput::strokeKeysym(std::uint32_t keysym, bool down, bool existingKeyFirst) {
    std::optional<std::uint8_t> keycode;
    if (existingKeyFirst) keycode = existingKeycode(keysym);
    // Only a key-down may create a binding. A key-up just looks for the one made earlier, and
    // sends nothing if it has gone.
    if (!keycode && down) keycode = bind(keysym);
    if (!keycode && !down) {
        if (auto bound = bindings_.find(keysym); bound != bindings_.end()) keycode = bound->second;
    }
    if (keycode) pressKeycode(*keycode, down);
}

void XTestInput::typeText(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if ((c & 0xFC00) == 0xD800 && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(c);
        // A code point without a keysym is left out and the rest of the text is still typed.
        if (keysym == XKB_KEY_NoSymbol) continue;
        // Each character is pressed and released before the next is bound, so a text with more
        // distinct characters than there are spare keycodes can reuse them. Without any spare
        // keycode the character is dropped.
        if (const auto keycode = bind(keysym)) {
            pressKeycode(*keycode, true);
            pressKeycode(*keycode, false);
        }
    }
}

bool XTestInput::keyTypes(std::uint8_t keycode, bool shifted, const std::u16string& text) const {
    // Shift is the only modifier considered; text that needs another one does not match and is
    // typed through a binding instead.
    xkb_state* state = shifted ? shiftState_ : plainState_;
    if (!state) return false;
    char produced[64] = {};
    const int length = xkb_state_key_get_utf8(state, keycode, produced, sizeof produced);
    // The length leaves out the terminator and is the full size needed, so 64 or more means the
    // buffer holds cut-off text. Zero means the key produces no text.
    return length > 0 && std::size_t(length) < sizeof produced && produced == utf8(text);
}

std::optional<DesktopPoint> XTestInput::pointerLocation() {
    auto r = xcbReply(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!r) return std::nullopt;
    return DesktopPoint{double(r->root_x), double(r->root_y)};
}

// Settings -----------------------------------------------------------------------------------

ombrel::Duration XTestInput::keyRepeatDelay() {
    // Asks the core keyboard and not the XTest keyboards, whose repeat setServerRepeat() switches
    // off. Each call is a round trip, so a changed setting shows at the next call.
    auto r = xcbReply(xcb_xkb_get_controls_reply(connection_, xcb_xkb_get_controls(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    return std::chrono::milliseconds(r ? r->repeatDelay : 660); // the X server's default
}

ombrel::Duration XTestInput::keyRepeatInterval() {
    auto r = xcbReply(xcb_xkb_get_controls_reply(connection_, xcb_xkb_get_controls(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    return std::chrono::milliseconds(r ? r->repeatInterval : 40);
}

ombrel::Duration XTestInput::doubleClickInterval() {
    const auto ms = XSettingsWatch::read(connection_, settingsSelection_, settingsProperty_, "Net/DoubleClickTime");
    // Zero and negative values count as unset, since they make no usable interval.
    if (!ms || *ms <= 0) return defaultDoubleClick;
    return std::chrono::milliseconds(*ms);
}

} // namespace velvane
