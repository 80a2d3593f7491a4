#pragma once

#include <QColor>

namespace velvane {

// An sRGB colour kept with the exact decimal components it was written with; QColor rounds to
// 16 bits, so the conversion happens only when painting.
struct ArtColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    constexpr ArtColor withOpacity(double a) const { return {red, green, blue, opacity * a}; }
    QColor toQColor() const;

    friend constexpr bool operator==(const ArtColor&, const ArtColor&) = default;
};

constexpr ArtColor white(double a = 1) { return {1, 1, 1, a}; }
constexpr ArtColor black(double a = 1) { return {0, 0, 0, a}; }
constexpr ArtColor grey(double g) { return {g, g, g, 1}; }

} // namespace velvane
