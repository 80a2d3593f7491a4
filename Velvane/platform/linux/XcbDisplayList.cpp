/*
 * Builds the list of lit displays by asking RandR for the root window's outputs, then asking about
 * each output and the CRTC that drives it, and skipping whatever shows no picture.
 */
#include "Velvane/platform/linux/XcbDisplayList.hpp"

#include "Velvane/platform/linux/XcbConnection.hpp"

#include <xcb/randr.h>

namespace velvane {

std::vector<DisplayOutput> XcbDisplayList::activeOutputs() {
    XcbConnection x(display_);
    if (!x) return {};
    xcb_connection_t* c = x.get();
    const xcb_window_t root = x.screen()->root;

    // The "current" resources request and the primary output request both arrived with RandR 1.3,
    // so 1.2 yields an empty list while 1.3 and 2.0 pass.
    auto version = xcbReply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 3)) return {};
    // Returns the configuration the server already holds, without the slow hardware probe of the
    // plain resources request.
    auto resources = xcbReply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!resources) return {};
    auto primary = xcbReply(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
    // With no reply, 0 matches no output: the displays are still listed, none marked primary.
    const xcb_randr_output_t primaryOutput = primary ? primary->output : 0;

    // Points into the reply, so `resources` must outlive the loop.
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    const xcb_timestamp_t stamp = resources->config_timestamp;

    std::vector<DisplayOutput> list;
    for (int i = 0; i < count; ++i) {
        auto info = xcbReply(xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, outputs[i], stamp), nullptr));
        // A connected but switched-off monitor has no CRTC; an output whose connection state is
        // unknown stays in.
        if (!info || info->crtc == XCB_NONE || info->connection == XCB_RANDR_CONNECTION_DISCONNECTED) continue;
        auto crtc = xcbReply(xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, stamp), nullptr));
        if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) continue;
        const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
        const int nameLength = xcb_randr_get_output_info_name_length(info.get());
        // RandR names carry no terminating null, hence the explicit length.
        list.push_back(DisplayOutput{outputs[i], std::string(name, static_cast<std::size_t>(nameLength)), crtc->x, crtc->y,
                                     static_cast<double>(crtc->width), static_cast<double>(crtc->height), info->crtc,
                                     outputs[i] == primaryOutput});
    }
    return list;
}

} // namespace velvane
