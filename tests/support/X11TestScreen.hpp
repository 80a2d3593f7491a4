#pragma once

#include "Velvane/platform/DisplayGeometry.hpp"
#include "Velvane/platform/VideoImage.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace velvane::testing {

// The X screen of $DISPLAY as a test canvas: shows a known picture as the root window's background,
// so it stays put whatever else happens on the screen.
class X11TestScreen {
public:
    // None when no display can be reached (the caller skips).
    static std::unique_ptr<X11TestScreen> open();
    ~X11TestScreen();

    DisplayGeometry geometry() const { return {0, 0, 0, width_, height_}; }

    // A smooth picture with solid colour bars (the rightmost is pure red), `variant` shifting it.
    static std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, int variant = 0);
    // Shows `bgrx` (4 bytes a pixel, the size of `region`) in `region` of the screen.
    void show(const std::vector<std::uint8_t>& bgrx, const DisplayGeometry& region);
    // Puts the pointer in the given place.
    void movePointer(int x, int y);
    void sync();
    // While the server is held, only this connection's requests are served; other clients wait
    // for their replies but still receive events.
    void holdServer();
    void releaseServer();

    // `bgrx` of the given size scaled to `width` x `height` as 4:2:0 BT.709 limited range.
    static VideoImage scaled(const std::vector<std::uint8_t>& bgrx, std::uint32_t fromWidth, std::uint32_t fromHeight,
                             int width, int height);

private:
    X11TestScreen() = default;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint8_t depth_ = 0;
    std::uint32_t pixmap_ = 0;
};

} // namespace velvane::testing
