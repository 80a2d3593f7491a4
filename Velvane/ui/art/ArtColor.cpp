/*
 * Converts to QColor with each component clamped to 0 to 1, so an opacity above 1 paints opaque.
 */
#include "Velvane/ui/art/ArtColor.hpp"

#include <algorithm>

namespace velvane {

QColor ArtColor::toQColor() const {
    auto c = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
    return QColor::fromRgbF(c(red), c(green), c(blue), c(opacity));
}

} // namespace velvane
