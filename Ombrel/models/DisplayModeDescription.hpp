#pragma once

#include <cstdint>

namespace ombrel {

// One display mode as the display scaler reads it: size in points and in pixels, refresh rate
// (0 when the display reports none) and whether the desktop can use it.
struct DisplayModeDescription {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;
    bool isUsableForDesktopGUI = false;

    // Exactly two pixels per point in both directions: 1x and 3x modes are not HiDPI.
    bool isHiDPI() const {
        return width > 0 && height > 0 && pixelWidth % 2 == 0 && pixelWidth / 2 == width && pixelHeight % 2 == 0 &&
               pixelHeight / 2 == height;
    }

    bool operator==(const DisplayModeDescription&) const = default;
};

} // namespace ombrel
