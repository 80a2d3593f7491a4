#include "Velvane/platform/linux/ScrollNotches.hpp"

#include <algorithm>

namespace velvane {

std::int64_t ScrollNotches::take(std::int64_t& carried, std::int32_t pixels) {
    // A turn of direction starts afresh: a leftover of the other way would swallow the first pixels.
    if ((carried > 0 && pixels < 0) || (carried < 0 && pixels > 0)) carried = 0;
    carried += pixels;
    const std::int64_t notches = carried / pixelsPerNotch;
    carried -= notches * pixelsPerNotch;
    return std::clamp(notches, -maxNotchesPerEvent, maxNotchesPerEvent);
}

ScrollNotches::Notches ScrollNotches::add(std::int32_t verticalPixels, std::int32_t horizontalPixels) {
    return Notches{take(vertical_, verticalPixels), take(horizontal_, horizontalPixels)};
}

} // namespace velvane
