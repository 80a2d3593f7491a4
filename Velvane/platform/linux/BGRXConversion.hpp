#pragma once

#include "Velvane/platform/VideoImage.hpp"

#include <cstddef>
#include <cstdint>

namespace velvane {

// The capture's colour conversion where the picture keeps its size: 32-bit BGRX (the layout of
// every 24-bit true-colour X server) to planar 4:2:0 BT.709 limited range, each chroma sample the
// mean of its 2x2 pixels. Written out because libswscale's general path takes several passes per
// row and costs about ten times as much on a full screen, which every frame waits for.
class BGRXConversion {
public:
    // Converts `image.width` x `image.height` pixels (both even) of `bgrx`, `stride` bytes a row,
    // into `image`.
    static void toI420(const std::uint8_t* bgrx, std::ptrdiff_t stride, VideoImage& image);
};

} // namespace velvane
