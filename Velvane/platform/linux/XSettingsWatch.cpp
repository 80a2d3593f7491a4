/*
 * Keeps a cached copy of one integer setting by finding the window that owns the settings
 * selection and reading a property on it. The constructor interns both atoms, then findManager()
 * stores the owner and selects its events, and readValue() fills the cache. handle() repeats one
 * or both steps when an event names that window, while the static read() looks everything up
 * afresh and keeps nothing.
 */
#include "Velvane/platform/linux/XSettingsWatch.hpp"

#include "Velvane/platform/linux/XSettingsBlob.hpp"
#include "Velvane/platform/linux/XcbConnection.hpp"

namespace velvane {
namespace {

xcb_window_t ownerOf(xcb_connection_t* c, xcb_atom_t selection) {
    auto r = xcbReply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return r ? r->owner : xcb_window_t(XCB_NONE);
}

std::optional<std::int32_t> settingOf(xcb_connection_t* c, xcb_window_t owner, xcb_atom_t property, const std::string& name) {
    if (owner == XCB_NONE) return std::nullopt;
    // The length limit counts 32-bit units, so 1 << 16 allows up to 262144 bytes.
    auto r = xcbReply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, owner, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr));
    // A property that does not exist still gets a reply, with format 0, so this test covers it
    // too.
    if (!r || r->format != 8) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(r.get()));
    return XSettingsBlob::integerSetting({bytes, std::size_t(xcb_get_property_value_length(r.get()))}, name);
}

} // namespace

XSettingsWatch::XSettingsWatch(xcb_connection_t* connection, int screenNumber, std::string name)
    : connection_(connection), name_(std::move(name)) {
    // Returning here leaves owner_ at XCB_NONE, so value() stays none and handle() ignores what it
    // is given.
    if (!connection_ || xcb_connection_has_error(connection_)) return;
    selection_ = xcbAtom(connection_, "_XSETTINGS_S" + std::to_string(screenNumber));
    property_ = xcbAtom(connection_, "_XSETTINGS_SETTINGS");
    // Events are selected before the first read, so a change made between the two still arrives as
    // a notify and causes another read.
    findManager();
    readValue();
}

void XSettingsWatch::findManager() {
    owner_ = ownerOf(connection_, selection_);
    if (owner_ == XCB_NONE) return;
    // The manager rewrites its property on every change, and the window goes when it exits.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, owner_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

void XSettingsWatch::readValue() { value_ = settingOf(connection_, owner_, property_, name_); }

bool XSettingsWatch::handle(const xcb_generic_event_t* event) {
    if (owner_ == XCB_NONE || !event) return false;
    // The top bit only marks events that came through SendEvent.
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (e->window != owner_ || e->atom != property_) return false;
        readValue();
        return true;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (e->window != owner_) return false;
        // A manager that restarts takes the selection again: look once more, else go without.
        findManager();
        readValue();
        return true;
    }
    default: return false;
    }
}

std::optional<std::int32_t> XSettingsWatch::read(xcb_connection_t* connection, xcb_atom_t selection, xcb_atom_t property,
                                                 const std::string& name) {
    return settingOf(connection, ownerOf(connection, selection), property, name);
}

} // namespace velvane
