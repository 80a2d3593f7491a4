/*
 * Reads and switches monitor modes over one XCB connection, which the object owns from open()
 * until its destructor. Each public query takes a fresh Snapshot of the screen's resources and one
 * output, so apart from the density measured in open() no server state is kept between calls. A
 * switch plans the new screen bounds from every enabled CRTC first. Then, with the server grabbed,
 * it turns the target CRTC off if it would not fit, resizes the screen and sets the mode, going
 * back through the same steps when one fails.
 */
#include "Velvane/platform/linux/RandRDisplayModes.hpp"

#include "Ombrel/runtime/Logger.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velvane {
namespace {

const ombrel::Logger& log() {
    static const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "DisplayModes");
    return logger;
}

// XCB allocates replies with malloc, so they have to go back through free rather than delete.
template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Waits for a reply; an X error reads as no reply.
template <class T, class Cookie, class Fetch>
Reply<T> reply(xcb_connection_t* c, Cookie cookie, Fetch fetch) {
    // Passing an error pointer makes XCB hand the error over here instead of putting it in the
    // event queue. It is then ours to free, and freeing null after a success does nothing.
    xcb_generic_error_t* error = nullptr;
    Reply<T> r(fetch(c, cookie, &error));
    std::free(error);
    return r;
}

// Frames per second: the pixel clock divided by all pixels of a frame, blanking included. A clock
// of 148500000 with totals of 2200 x 1125 gives 60. Double scan sends each line twice and so
// halves the rate; interlace sends half the lines per field and doubles it. Empty totals give 0
// instead of a division by zero.
double refreshRate(const xcb_randr_mode_info_t& info) {
    double vTotal = info.vtotal;
    if (info.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) vTotal *= 2;
    if (info.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) vTotal /= 2;
    if (info.htotal == 0 || vTotal == 0) return 0;
    return static_cast<double>(info.dot_clock) / (static_cast<double>(info.htotal) * vTotal);
}

// The halves are integer divisions: 3840 x 2160 pixels become 1920 x 1080 points, and an odd width
// such as 1365 becomes 682.
DisplayMode describe(const xcb_randr_mode_info_t& info) {
    const std::int64_t w = info.width;
    const std::int64_t h = info.height;
    return {info.id, {w / 2, h / 2, w, h, refreshRate(info), true}};
}

// Tests bits rather than comparing values, because the same field can also carry reflection flags.
bool sideways(std::uint16_t rotation) {
    return (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
}

// What one round of reading the screen's configuration gives.
struct Snapshot {
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources;
    Reply<xcb_randr_get_output_info_reply_t> output;

    // The pointer leads into the resources reply, so it is valid only while this Snapshot lives.
    // An identifier the screen does not list gives null.
    const xcb_randr_mode_info_t* modeInfo(std::uint32_t id) const {
        const auto* infos = xcb_randr_get_screen_resources_current_modes(resources.get());
        const int count = xcb_randr_get_screen_resources_current_modes_length(resources.get());
        for (int i = 0; i < count; ++i) {
            if (infos[i].id == id) return &infos[i];
        }
        return nullptr;
    }
    // Keeps the output's own order. Identifiers with no entry in the resources are left out, so
    // every mode returned can be found again with modeInfo().
    std::vector<DisplayMode> outputModes() const {
        std::vector<DisplayMode> modes;
        const auto* ids = xcb_randr_get_output_info_modes(output.get());
        const int count = xcb_randr_get_output_info_modes_length(output.get());
        for (int i = 0; i < count; ++i) {
            if (const auto* info = modeInfo(ids[i])) modes.push_back(describe(*info));
        }
        return modes;
    }
};

// Both replies must arrive for a result. The output is asked for with the timestamp of the
// resources just read, which ties the two to the same configuration.
std::optional<Snapshot> snapshot(xcb_connection_t* c, std::uint32_t root, std::uint32_t display) {
    Snapshot s;
    s.resources = reply<xcb_randr_get_screen_resources_current_reply_t>(
        c, xcb_randr_get_screen_resources_current(c, root), xcb_randr_get_screen_resources_current_reply);
    if (!s.resources) return std::nullopt;
    // Only outputs of this screen count: an identifier of anything else is no display.
    const auto* outputs = xcb_randr_get_screen_resources_current_outputs(s.resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(s.resources.get());
    if (std::find(outputs, outputs + count, display) == outputs + count) return std::nullopt;
    s.output = reply<xcb_randr_get_output_info_reply_t>(
        c, xcb_randr_get_output_info(c, display, s.resources->config_timestamp), xcb_randr_get_output_info_reply);
    if (!s.output) return std::nullopt;
    return s;
}

Reply<xcb_randr_get_crtc_info_reply_t> crtcInfo(xcb_connection_t* c, std::uint32_t crtc, xcb_timestamp_t config) {
    return reply<xcb_randr_get_crtc_info_reply_t>(c, xcb_randr_get_crtc_info(c, crtc, config),
                                                  xcb_randr_get_crtc_info_reply);
}

// Everything needed to set a CRTC or to put it back as it was. A CRTC being switched off needs
// mode XCB_NONE together with an empty output list.
struct CrtcConfig {
    std::uint32_t crtc = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint32_t mode = 0;
    std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
    std::vector<xcb_randr_output_t> outputs;
};

// Waits for the server's answer. A missing reply counts as XCB_RANDR_SET_CONFIG_FAILED, so callers
// have a single status to test; configTime names the configuration the request was planned from.
std::uint8_t setCrtc(xcb_connection_t* c, const CrtcConfig& config, xcb_timestamp_t configTime) {
    auto r = reply<xcb_randr_set_crtc_config_reply_t>(
        c,
        xcb_randr_set_crtc_config(c, config.crtc, XCB_CURRENT_TIME, configTime, config.x, config.y, config.mode,
                                  config.rotation, static_cast<std::uint32_t>(config.outputs.size()),
                                  config.outputs.data()),
        xcb_randr_set_crtc_config_reply);
    return r ? r->status : static_cast<std::uint8_t>(XCB_RANDR_SET_CONFIG_FAILED);
}

} // namespace

std::unique_ptr<RandRDisplayModes> RandRDisplayModes::open(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    // xcb_connect reports failure through a connection object in an error state, and that object
    // still has to be released with xcb_disconnect.
    if (!c || xcb_connection_has_error(c)) {
        log().info("Display modes unavailable: no X display");
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    // The server answers with the version it will speak, which may be lower than the 1.5 asked
    // for. The floor is 1.3 because snapshot() depends on the "current" resources request
    // introduced there: 1.2 is turned down, 1.3 and 1.6 pass.
    auto version = reply<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version(c, 1, 5),
                                                          xcb_randr_query_version_reply);
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 3)) {
        log().info("Display modes unavailable: the X server has no RandR 1.3");
        xcb_disconnect(c);
        return nullptr;
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display name selects: ":0.1" gives screen number 1, hence one step.
    // Running out of roots means there is no such screen.
    for (int i = 0; i < screenNumber && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    const auto* screen = roots.data;
    // The screen's density as the server reports it, kept across resizes (96 dpi when unknown).
    double density = 96.0 / 25.4;
    // Pixels per millimetre, measured on the height and later used for both axes. A height of zero
    // millimetres means the size is unknown and would otherwise divide by zero.
    if (screen->height_in_millimeters > 0) {
        density = static_cast<double>(screen->height_in_pixels) / screen->height_in_millimeters;
    }
    // From here the object disconnects; the earlier exits each had to do it themselves. The
    // constructor is private, which rules out std::make_unique.
    return std::unique_ptr<RandRDisplayModes>(new RandRDisplayModes(c, screen->root, density));
}

RandRDisplayModes::RandRDisplayModes(xcb_connection_t* connection, std::uint32_t root, double dotsPerMillimetre)
    : connection_(connection), root_(root), dotsPerMillimetre_(dotsPerMillimetre) {}

RandRDisplayModes::~RandRDisplayModes() { xcb_disconnect(connection_); }

std::optional<DisplayMode> RandRDisplayModes::currentMode(std::uint32_t display) {
    const auto s = snapshot(connection_, root_, display);
    // An output without a CRTC is not showing anything, so it has no current mode.
    if (!s || s->output->crtc == XCB_NONE) return std::nullopt;
    const auto crtc = crtcInfo(connection_, s->output->crtc, s->resources->config_timestamp);
    if (!crtc || crtc->mode == XCB_NONE) return std::nullopt;
    const auto* info = s->modeInfo(crtc->mode);
    if (!info) return std::nullopt;
    return describe(*info);
}

// No value means the display was not found or could not be read; an empty list means the output
// was read but offers no modes.
std::optional<std::vector<DisplayMode>> RandRDisplayModes::allModes(std::uint32_t display) {
    const auto s = snapshot(connection_, root_, display);
    if (!s) return std::nullopt;
    return s->outputModes();
}

// Until the server is grabbed this only reads and plans, and each exit there reports notStarted()
// with the screen untouched. After the grab a failure is reported as refused() with the RandR
// status of the step that failed.
ModeSwitchOutcome RandRDisplayModes::setMode(std::uint32_t display, const DisplayMode& wanted) {
    auto* c = connection_;
    const auto s = snapshot(c, root_, display);
    if (!s || s->output->crtc == XCB_NONE) return ModeSwitchOutcome::notStarted();
    const auto configTime = s->resources->config_timestamp;

    // The mode by its identifier, else one the output offers with the same description (the
    // identifiers of a restarted server differ).
    const auto modes = s->outputModes();
    auto chosen = std::find(modes.begin(), modes.end(), wanted);
    if (chosen == modes.end()) {
        chosen = std::find_if(modes.begin(), modes.end(), [&](const DisplayMode& m) { return m.spec == wanted.spec; });
    }
    if (chosen == modes.end()) return ModeSwitchOutcome::notStarted();
    // Cannot be null: outputModes() lists only modes that modeInfo() found in this same snapshot.
    const auto* info = s->modeInfo(static_cast<std::uint32_t>(chosen->id));

    // Every enabled CRTC as it is, the target one with its new mode.
    std::vector<CrtcConfig> before;
    CrtcConfig* target = nullptr;
    // width and height are the far edges of the enabled CRTCs as they stand, newWidth and
    // newHeight the same edges once the target has its new mode.
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t newWidth = 0;
    std::int64_t newHeight = 0;
    std::int64_t targetRight = 0;
    std::int64_t targetBottom = 0;
    const auto* crtcs = xcb_randr_get_screen_resources_current_crtcs(s->resources.get());
    const int crtcCount = xcb_randr_get_screen_resources_current_crtcs_length(s->resources.get());
    for (int i = 0; i < crtcCount; ++i) {
        const auto crtc = crtcInfo(c, crtcs[i], configTime);
        // One unreadable CRTC stops the switch, since leaving it out of the bounds could shrink
        // the screen underneath it.
        if (!crtc) return ModeSwitchOutcome::notStarted();
        if (crtc->mode == XCB_NONE) continue;
        CrtcConfig config{crtcs[i], crtc->x, crtc->y, crtc->mode, crtc->rotation, {}};
        const auto* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
        config.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(crtc.get()));
        before.push_back(std::move(config));
        // Positions stay as they are. With 1920 x 1080 at 0,0 and 2560 x 1440 at 1920,0 the edges
        // are 4480 x 1440; switching the second to 3840 x 2160 makes them 5760 x 2160.
        width = std::max<std::int64_t>(width, crtc->x + crtc->width);
        height = std::max<std::int64_t>(height, crtc->y + crtc->height);
        std::int64_t w = crtc->width;
        std::int64_t h = crtc->height;
        if (crtcs[i] == s->output->crtc) {
            targetRight = crtc->x + crtc->width;
            targetBottom = crtc->y + crtc->height;
            // The CRTC's own size already includes its rotation, the mode's does not: 1920 x 1080
            // turned by 90 degrees covers 1080 x 1920.
            w = sideways(crtc->rotation) ? info->height : info->width;
            h = sideways(crtc->rotation) ? info->width : info->height;
        }
        newWidth = std::max<std::int64_t>(newWidth, crtc->x + w);
        newHeight = std::max<std::int64_t>(newHeight, crtc->y + h);
    }
    // The pointer is taken only now because push_back may move the elements while the list grows.
    for (auto& config : before) {
        if (config.crtc == s->output->crtc) target = &config;
    }
    // Still null when the output's CRTC has no mode set or is not among the listed ones.
    if (!target) return ModeSwitchOutcome::notStarted();

    auto range = reply<xcb_randr_get_screen_size_range_reply_t>(c, xcb_randr_get_screen_size_range(c, root_),
                                                                xcb_randr_get_screen_size_range_reply);
    if (!range) return ModeSwitchOutcome::notStarted();
    // A layout below the server's minimum gets the minimum; one above the maximum is turned down
    // before anything changes. This also keeps the new size within the 16 bits that resize() casts
    // to.
    newWidth = std::max<std::int64_t>(newWidth, range->min_width);
    newHeight = std::max<std::int64_t>(newHeight, range->min_height);
    if (newWidth > range->max_width || newHeight > range->max_height) return ModeSwitchOutcome::notStarted();

    // Derives the millimetres from the kept density: at 96 dpi, 1920 pixels give 508 mm. The
    // checked request waits for the server, so the result is known before the next step.
    const auto resize = [&](std::int64_t w, std::int64_t h) {
        const auto mmW = static_cast<std::uint32_t>(std::lround(static_cast<double>(w) / dotsPerMillimetre_));
        const auto mmH = static_cast<std::uint32_t>(std::lround(static_cast<double>(h) / dotsPerMillimetre_));
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_randr_set_screen_size_checked(c, root_, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                                 mmW, mmH));
        const bool ok = error == nullptr;
        std::free(error);
        return ok;
    };

    // Nobody else may reconfigure in between; a CRTC that does not fit the smaller screen is
    // switched off until the screen has its new size.
    xcb_grab_server(c);
    // A copy to restore from; next differs from it only in the mode.
    const CrtcConfig old = *target;
    CrtcConfig next = old;
    next.mode = static_cast<std::uint32_t>(chosen->id);
    bool disabled = false;
    std::uint8_t status = XCB_RANDR_SET_CONFIG_SUCCESS;
    // Going from 3840 x 2160 to 1920 x 1080 on a single display, the right edge 3840 exceeds 1920
    // and the CRTC goes off first. When the screen grows or keeps its size this is skipped.
    if (targetRight > newWidth || targetBottom > newHeight) {
        CrtcConfig off = old;
        off.mode = XCB_NONE;
        off.outputs.clear();
        status = setCrtc(c, off, configTime);
        disabled = status == XCB_RANDR_SET_CONFIG_SUCCESS;
    }
    bool resized = false;
    // The resize comes before the new mode because a CRTC must lie inside the screen, so a larger
    // mode needs the larger screen first.
    if (status == XCB_RANDR_SET_CONFIG_SUCCESS && (newWidth != width || newHeight != height)) {
        resized = resize(newWidth, newHeight);
        if (!resized) status = XCB_RANDR_SET_CONFIG_FAILED;
    }
    if (status == XCB_RANDR_SET_CONFIG_SUCCESS) status = setCrtc(c, next, configTime);
    // The size goes back before the CRTC, since the old mode may not fit the new size. If neither
    // step had taken effect there is nothing to undo. Results of the undo are not looked at:
    // status keeps the first failure.
    if (status != XCB_RANDR_SET_CONFIG_SUCCESS) {
        // Leave the screen as it was found.
        if (resized) resize(width, height);
        if (disabled || resized) setCrtc(c, old, configTime);
    }
    xcb_ungrab_server(c);
    // XCB buffers requests, and until the ungrab is really sent every other client stays blocked.
    xcb_flush(c);
    if (status != XCB_RANDR_SET_CONFIG_SUCCESS) return ModeSwitchOutcome::refused(status);
    return ModeSwitchOutcome::switched();
}

} // namespace velvane
