#pragma once

#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/platform/EventPoster.hpp"
#include "Velvane/platform/InputSettings.hpp"
#include "Velvane/platform/KeyboardLayout.hpp"
#include "Velvane/platform/linux/ScrollNotches.hpp"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velvane {

// Synthetic input on an X server through XTest, the keyboard layout through XKB (xkbcommon-x11),
// and the user's timings from the XKB controls and the desktop's settings manager. One connection
// of its own; used on one queue, which also runs its timer.
//
// Key events name phone keys, translated by MacKeyTranslation. Text the pressed key would not
// type, and media keys the keymap lacks, go out on spare keycodes (keycodes without symbols)
// bound to the wanted keysym. Bindings are restored once unused for bindingLifetime: clients
// look the keysym up when they handle the key event, which may be well after the server has
// seen it, so restoring at once would hand them an empty key.
//
// Key repeat: the server's own autorepeat of the XTest keyboard is switched off while this object
// lives (and restored after), so that only the injector repeats held keys and a repeat stops when
// the phone falls silent; a repeat goes out as a release and a press, as core autorepeat does.
class XTestInput final : public EventPoster, public KeyboardLayout, public InputSettings {
public:
    static constexpr ombrel::Duration bindingLifetime = std::chrono::seconds(1);
    static constexpr ombrel::Duration defaultDoubleClick = std::chrono::milliseconds(400);

    struct Opened {
        std::unique_ptr<XTestInput> input;
        std::string failure; // why there is none, for the log
    };
    // Connects to `display` (null: $DISPLAY) and checks XTest and XKB.
    static Opened open(ombrel::QueuePtr queue, const char* display = nullptr);
    ~XTestInput() override;
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    void post(const PostedEvent& event) override;
    std::optional<DesktopPoint> pointerLocation() override;

    std::optional<KeyboardLayoutKeys> currentKeys() override;
    bool takeLayoutChange() override;

    ombrel::Duration keyRepeatDelay() override;
    ombrel::Duration keyRepeatInterval() override;
    ombrel::Duration doubleClickInterval() override;

    // For tests: the keycodes bound to keysyms now.
    std::size_t bindingCount() const { return bindings_.size(); }

private:
    XTestInput(ombrel::QueuePtr queue, xcb_connection_t* connection, int screen);
    bool setUp(std::string& failure);

    // Keyboard.
    void postKey(const PostedEvent::Keyboard& key);
    void pressKeycode(std::uint8_t keycode, bool down, bool autorepeat = false);
    void strokeKeysym(std::uint32_t keysym, bool down, bool existingKeyFirst);
    void typeText(const std::u16string& text);
    bool keyTypes(std::uint8_t keycode, bool shifted, const std::u16string& text) const;

    // Keymap (XTestInputKeymap.cpp).
    bool refreshKeymap();
    void drainEvents();
    bool isOwnMapChange(const xcb_generic_event_t* event) const;
    std::optional<std::uint8_t> existingKeycode(std::uint32_t keysym) const;
    std::optional<std::uint8_t> bind(std::uint32_t keysym);
    void restoreBindings();
    void setServerRepeat(bool enabled);

    ombrel::QueuePtr queue_;
    xcb_connection_t* connection_;
    int screenNumber_;
    xcb_window_t root_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::int32_t keyboardDevice_ = -1;
    std::uint8_t xkbEventBase_ = 0;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* plainState_ = nullptr;
    xkb_state* shiftState_ = nullptr;
    xkb_layout_index_t layout_ = 0;
    bool layoutChanged_ = false;

    std::vector<std::uint8_t> spareKeycodes_;
    std::set<std::uint8_t> spareSet_;
    std::map<std::uint32_t, std::uint8_t> bindings_; // keysym -> keycode
    std::list<std::uint32_t> bindingUse_;            // keysyms, least recently used first
    ombrel::Timer restoreTimer_;

    std::set<std::uint8_t> pressed_;
    ScrollNotches notches_;
    std::vector<std::uint16_t> quietXTestKeyboards_; // XTest keyboards whose repeat we switched off

    xcb_atom_t settingsSelection_ = 0;
    xcb_atom_t settingsProperty_ = 0;
};

} // namespace velvane
