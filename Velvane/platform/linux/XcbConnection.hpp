#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velvane {

// An owned XCB connection and its first screen; empty when the display cannot be opened.
class XcbConnection {
public:
    explicit XcbConnection(const std::optional<std::string>& display) {
        const char* name = display ? display->c_str() : std::getenv("DISPLAY");
        if (!name || !*name) return;
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(name, &screenNumber);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        connection_.reset(c);
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
        screen_ = it.rem ? it.data : nullptr;
    }

    explicit operator bool() const { return connection_ && screen_; }
    xcb_connection_t* get() const { return connection_.get(); }
    xcb_screen_t* screen() const { return screen_; }

private:
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    xcb_screen_t* screen_ = nullptr;
};

// A reply owned the way XCB hands it out (malloc'd).
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
XcbReply<T> xcbReply(T* reply) {
    return XcbReply<T>(reply, &std::free);
}

// The atom of `name`, interned when the server does not know it yet; none when the server fails.
inline xcb_atom_t xcbAtom(xcb_connection_t* c, std::string_view name) {
    auto r = xcbReply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.data()), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace velvane
