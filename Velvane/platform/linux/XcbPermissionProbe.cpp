/*
 * Answers each permission question by making a small real request over one kept connection, with
 * the mutex held from fetching that connection to the last reply.
 */
#include "Velvane/platform/linux/XcbPermissionProbe.hpp"

#include <xcb/xtest.h>

namespace velvane {

XcbConnection* XcbPermissionProbe::connection() {
    // Replacing the connection destroys the old one, so a pointer returned earlier must not be
    // kept across calls.
    if (!connection_ || !*connection_ || xcb_connection_has_error(connection_->get())) connection_.emplace(display_);
    return *connection_ ? &*connection_ : nullptr;
}

bool XcbPermissionProbe::screenCaptureAllowed() {
    std::lock_guard lock(mutex_);
    XcbConnection* x = connection();
    if (!x) return false;
    xcb_connection_t* c = x->get();
    // One pixel is enough: a refused read gives a null reply.
    auto image = xcbReply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->screen()->root, 0, 0, 1, 1, ~0u), nullptr));
    return image != nullptr;
}

bool XcbPermissionProbe::accessibilityAllowed() {
    std::lock_guard lock(mutex_);
    XcbConnection* x = connection();
    if (!x) return false;
    xcb_connection_t* c = x->get();
    // This data belongs to the connection and must not be freed.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_test_id);
    if (!extension || !extension->present) return false;
    auto version = xcbReply(xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr));
    return version != nullptr;
}

} // namespace velvane
