#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velvane {

// A window on the X display of $DISPLAY that covers the screen, holds the input focus and keeps
// the key and button events it receives, on a connection of its own. Tests read back what the
// input backend posted through it.
class XTestWindow {
public:
    struct Event {
        std::uint8_t type; // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE
        std::uint8_t detail; // keycode or button
        std::uint16_t state;
        std::int16_t x, y;
        bool operator==(const Event&) const = default;
    };

    // None when there is no display.
    static std::optional<XTestWindow> open();
    XTestWindow(XTestWindow&& other) noexcept;
    ~XTestWindow();

    // Everything the window received up to now (a round trip makes sure the server is done).
    std::vector<Event> collect();
    // Waits for the next key or button event; none when the connection failed.
    std::optional<Event> waitForEvent();
    // The text that the collected key presses type under the keymap now in force (Return as
    // a line feed).
    std::string typedText(const std::vector<Event>& events);
    // The pointer as the server reports it.
    std::pair<int, int> pointer();
    // The keysyms of a keycode in the server's core keyboard mapping.
    std::vector<std::uint32_t> keysyms(std::uint8_t keycode);

    xcb_connection_t* connection() const { return connection_; }

private:
    XTestWindow() = default;
    std::optional<Event> convert(xcb_generic_event_t* event);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

} // namespace velvane
