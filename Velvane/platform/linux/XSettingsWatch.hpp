#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velvane {

// One integer setting of the desktop's settings manager (XSETTINGS), such as "Gtk/EnableAnimations",
// read on a connection its user owns and followed through that connection's events: the user hands
// every event it receives to handle(), which says whether the setting may have changed. Without a
// settings manager, or while the manager does not publish the setting, the value is none.
class XSettingsWatch {
public:
    XSettingsWatch(xcb_connection_t* connection, int screenNumber, std::string name);

    std::optional<std::int32_t> value() const { return value_; }
    // Whether a settings manager was found when the watch began.
    bool hasManager() const { return owner_ != XCB_NONE; }
    // True when `event` changed the settings the manager publishes (the value has been read again).
    bool handle(const xcb_generic_event_t* event);

    // The setting as the owner of `selection` ("_XSETTINGS_S<screen>") publishes it now in
    // `property` ("_XSETTINGS_SETTINGS"), without watching.
    static std::optional<std::int32_t> read(xcb_connection_t* connection, xcb_atom_t selection, xcb_atom_t property,
                                            const std::string& name);

private:
    void findManager();
    void readValue();

    xcb_connection_t* connection_;
    std::string name_;
    xcb_atom_t selection_ = XCB_NONE;
    xcb_atom_t property_ = XCB_NONE;
    xcb_window_t owner_ = XCB_NONE;
    std::optional<std::int32_t> value_;
};

} // namespace velvane
