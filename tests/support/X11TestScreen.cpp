/*
 * Drives a real X server over its own XCB connection: it paints known pictures on the root window,
 * moves the pointer and can freeze other clients. A test builds pixels with pattern, puts them on
 * screen with show, and can turn the same pixels into a reference video image with scaled. Calls
 * that change the screen end in sync, so their effect is in place at the server when they return.
 */
#include "support/X11TestScreen.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdlib>

namespace velvane::testing {

// Returns null when DISPLAY is unset or the server cannot be reached, which lets a caller tell a
// missing screen from a failure.
std::unique_ptr<X11TestScreen> X11TestScreen::open() {
    if (!std::getenv("DISPLAY")) return nullptr;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        // XCB returns a connection object even on error, and it must still be released.
        xcb_disconnect(connection);
        return nullptr;
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The screen number comes from DISPLAY: ":0.1" gives 1, so the iterator moves on once from the
    // first screen.
    for (int i = 0; i < screenNumber && roots.rem; ++i) xcb_screen_next(&roots);
    std::unique_ptr<X11TestScreen> screen(new X11TestScreen);
    screen->connection_ = connection;
    screen->root_ = roots.data->root;
    screen->width_ = roots.data->width_in_pixels;
    screen->height_ = roots.data->height_in_pixels;
    screen->depth_ = roots.data->root_depth;
    return screen;
}

X11TestScreen::~X11TestScreen() {
    if (pixmap_) xcb_free_pixmap(connection_, pixmap_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
}

// Makes tightly packed rows of four bytes per pixel, the same for the same arguments. The variant
// shifts only the blue wave below the bars; the top quarter, green and red do not depend on it.
std::vector<std::uint8_t> X11TestScreen::pattern(std::uint32_t width, std::uint32_t height, int variant) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    const std::uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 255}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            if (y < height / 4) {
                // Colour bars (BGR order) along the top; the last one is pure red.
                const auto* bar = bars[std::min<std::uint32_t>(x * 8 / width, 7)];
                p[0] = bar[0];
                p[1] = bar[1];
                p[2] = x * 8 / width == 7 ? 255 : bar[2];
                if (x * 8 / width == 7) p[0] = p[1] = 0;
            } else {
                const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
                // A triangle wave running diagonally.
                const double phase = std::fmod(fx * 2 + fy + variant * 0.1, 1.0);
                // The wave rises to 255 at phase 0.5 and falls back: phase 0.25 gives 127, and so
                // does 0.75.
                p[0] = static_cast<std::uint8_t>(510 * std::min(phase, 1 - phase));
                p[1] = static_cast<std::uint8_t>(255 * fy);
                p[2] = static_cast<std::uint8_t>(255 * fx);
            }
            p[3] = 0;
        }
    }
    return pixels;
}

// `bgrx` holds the region's pixels only, region.width * region.height * 4 bytes, and the width
// must be above zero. The pixels go out unconverted, so the root window's format has to match
// them.
void X11TestScreen::show(const std::vector<std::uint8_t>& bgrx, const DisplayGeometry& region) {
    // One pixmap of the full screen size is made at the first call and kept as the root's
    // background, so later calls for other regions add to the picture.
    if (!pixmap_) {
        pixmap_ = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, depth_, pixmap_, root_, static_cast<std::uint16_t>(width_),
                          static_cast<std::uint16_t>(height_));
        const std::uint32_t value = pixmap_;
        xcb_change_window_attributes(connection_, root_, XCB_CW_BACK_PIXMAP, &value);
    }
    xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, pixmap_, 0, nullptr);
    // Row bands small enough for one request each.
    const std::uint32_t rowsPerBand = std::max<std::uint32_t>(1, (1u << 20) / (region.width * 4));
    for (std::uint32_t y = 0; y < region.height; y += rowsPerBand) {
        const std::uint32_t rows = std::min(rowsPerBand, region.height - y);
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc, static_cast<std::uint16_t>(region.width),
                      static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(region.x),
                      static_cast<std::int16_t>(region.y + static_cast<std::int32_t>(y)), 0, depth_,
                      region.width * rows * 4, &bgrx[static_cast<std::size_t>(y) * region.width * 4]);
    }
    xcb_free_gc(connection_, gc);
    // Drawing into the pixmap does not change what is visible; clearing the area makes the server
    // repaint it from the background.
    xcb_clear_area(connection_, 0, root_, static_cast<std::int16_t>(region.x), static_cast<std::int16_t>(region.y),
                   static_cast<std::uint16_t>(region.width), static_cast<std::uint16_t>(region.height));
    sync();
}

// Coordinates are absolute positions on the root window, not steps from the current place.
void X11TestScreen::movePointer(int x, int y) {
    // As an input device would move it, the way the phone's pointer input arrives.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
}

// While the grab lasts, the server does not process other clients' requests; this connection keeps
// working. Each call needs a releaseServer, or the others stay blocked until this connection
// closes.
void X11TestScreen::holdServer() {
    xcb_grab_server(connection_);
    sync();
}

void X11TestScreen::releaseServer() {
    xcb_ungrab_server(connection_);
    sync();
}

// The server handles one connection's requests in order, so a reply to this harmless query shows
// that all earlier ones were processed. Waiting for it also sends what XCB had buffered. The reply
// is the caller's to free, and a null one is fine for free.
void X11TestScreen::sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

// Converts to planar YUV 4:2:0 while scaling, averaging over source areas.
VideoImage X11TestScreen::scaled(const std::vector<std::uint8_t>& bgrx, std::uint32_t fromWidth,
                                 std::uint32_t fromHeight, int width, int height) {
    auto image = VideoImage::allocate(width, height);
    SwsContext* scaler = sws_getContext(static_cast<int>(fromWidth), static_cast<int>(fromHeight), AV_PIX_FMT_BGR0,
                                        width, height, AV_PIX_FMT_YUV420P, SWS_AREA, nullptr, nullptr, nullptr);
    // Both sides use the BT.709 coefficients, with full range for the RGB source (1) and limited
    // range for the result (0), so black becomes luma 16 and white 235. Contrast and saturation
    // are 16.16 fixed point, where 1 << 16 means unchanged. Without this call swscale's default
    // coefficients would apply and the colours would differ.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
    const std::uint8_t* source[4] = {bgrx.data(), nullptr, nullptr, nullptr};
    // Packed pixels use only the first plane, and its rows have no padding: 1920 pixels give a
    // stride of 7680.
    const int stride[4] = {static_cast<int>(fromWidth * 4), 0, 0, 0};
    sws_scale(scaler, source, stride, 0, static_cast<int>(fromHeight), image.planes.data(), image.strides.data());
    sws_freeContext(scaler);
    return image;
}

} // namespace velvane::testing
