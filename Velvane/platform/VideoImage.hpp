#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velvane {

// One captured picture in planar 4:2:0 YCbCr (BT.709, limited range), even-sized. The planes live
// in `storage`; copies share it, so keeping the last image for a keyframe costs no copy.
struct VideoImage {
    int width = 0;
    int height = 0;
    std::array<std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};
    std::shared_ptr<std::vector<std::uint8_t>> storage;

    // An image of the given size with tightly packed planes.
    static VideoImage allocate(int width, int height) {
        VideoImage image;
        image.width = width;
        image.height = height;
        const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const std::size_t chroma = luma / 4;
        // Some SIMD paths read a little past a plane's end.
        image.storage = std::make_shared<std::vector<std::uint8_t>>(luma + 2 * chroma + 64);
        image.planes = {image.storage->data(), image.storage->data() + luma, image.storage->data() + luma + chroma};
        image.strides = {width, width / 2, width / 2};
        return image;
    }
    bool isEmpty() const { return !storage; }
};

} // namespace velvane
