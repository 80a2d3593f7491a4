/*
 * Opens a window of its own on the display and turns the raw events it gets into plain Event
 * values. Both ways of reading, draining the queue or blocking for one event, pass through the
 * same filter and free each raw event themselves. The text, pointer and keysym queries ask the
 * server afresh on each call over the same connection, which the object owns and closes.
 */
#include "support/XTestWindow.hpp"

#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace velvane {

std::optional<XTestWindow> XTestWindow::open() {
    if (!std::getenv("DISPLAY")) return std::nullopt;
    XTestWindow w;
    w.connection_ = xcb_connect(nullptr, nullptr);
    // xcb_connect gives back an object even when it fails, and it still has to be disconnected;
    // the destructor of w does that on this return.
    if (xcb_connection_has_error(w.connection_)) return std::nullopt;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(w.connection_)).data;
    w.root_ = screen->root;
    w.window_ = xcb_generate_id(w.connection_);
    const std::uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(w.connection_, XCB_COPY_FROM_PARENT, w.window_, w.root_, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_EVENT_MASK, values);
    xcb_map_window(w.connection_, w.window_);
    xcb_set_input_focus(w.connection_, XCB_INPUT_FOCUS_POINTER_ROOT, w.window_, XCB_CURRENT_TIME);
    // The round trip in collect() has the server work through the requests above before open()
    // returns; the events gathered so far are dropped.
    w.collect();
    return std::optional<XTestWindow>(std::move(w));
}

// The source is left with a null connection, so only one of the two destructors disconnects.
XTestWindow::XTestWindow(XTestWindow&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), root_(other.root_), window_(other.window_) {}

XTestWindow::~XTestWindow() {
    if (connection_) xcb_disconnect(connection_);
}

std::optional<XTestWindow::Event> XTestWindow::convert(xcb_generic_event_t* event) {
    // The top bit marks an event sent by another client; masking it off treats such events like
    // real ones. Errors have type 0 and are filtered out below.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE && type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE) {
        return std::nullopt;
    }
    // Key and button events share one layout.
    const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event);
    return Event{type, e->detail, e->state, e->event_x, e->event_y};
}

std::vector<XTestWindow::Event> XTestWindow::collect() {
    // The reply itself is of no interest. The server answers in order, so once it arrives the
    // events sent before it are already queued and the poll loop below finds them without
    // blocking.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    std::vector<Event> out;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if (auto e = convert(event)) out.push_back(*e);
        std::free(event);
    }
    return out;
}

std::optional<XTestWindow::Event> XTestWindow::waitForEvent() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
        auto e = convert(event);
        std::free(event);
        if (e) return e;
    }
    return std::nullopt;
}

std::string XTestWindow::typedText(const std::vector<Event>& events) {
    std::string out;
    // The extension has to be set up on this connection before the device and keymap calls can use
    // it.
    xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection_);
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(context.get(), connection_, device, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap) return out;
    for (const auto& e : events) {
        if (e.type != XCB_KEY_PRESS) continue;
        // Each press gets a fresh state filled from the event's own modifiers, so releases need no
        // tracking and one press can't affect the next.
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), &xkb_state_unref);
        // The core state holds the modifiers in bits 0 to 7 and the group in bits 13 and 14.
        xkb_state_update_mask(state.get(), e.state & 0xFF, 0, 0, 0, 0, (e.state >> 13) & 3);
        // Return is handled apart because its UTF-8 form would be a carriage return.
        if (xkb_state_key_get_one_sym(state.get(), e.detail) == XKB_KEY_Return) {
            out += '\n';
            continue;
        }
        char buffer[16] = {};
        // The result is 0 for keys that make no text, such as Shift alone, and those add nothing.
        if (xkb_state_key_get_utf8(state.get(), e.detail, buffer, sizeof buffer) > 0) out += buffer;
    }
    return out;
}

std::pair<int, int> XTestWindow::pointer() {
    auto* r = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    // (-1, -1) stands for a failed query.
    if (!r) return {-1, -1};
    const std::pair<int, int> at{r->root_x, r->root_y};
    std::free(r);
    return at;
}

std::vector<std::uint32_t> XTestWindow::keysyms(std::uint8_t keycode) {
    auto* r = xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, keycode, 1), nullptr);
    if (!r) return {};
    const auto* syms = xcb_get_keyboard_mapping_keysyms(r);
    std::vector<std::uint32_t> out;
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(r); ++i) {
        // Empty entries are left out, so an index in the result doesn't tell the shift level;
        // repeated keysyms stay.
        if (syms[i] != XCB_NO_SYMBOL) out.push_back(syms[i]);
    }
    std::free(r);
    return out;
}

} // namespace velvane
