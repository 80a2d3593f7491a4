#pragma once

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velvane::art {

constexpr double clamp01(double s) { return std::clamp(s, 0.0, 1.0); }

// The eased move of every drawing: (3 - 2s) s^2 of s clamped to [0, 1].
constexpr double smoothstep(double s) {
    s = clamp01(s);
    return (3 - 2 * s) * s * s;
}

// Time within a loop of `length` seconds (floating-point remainder; the clock never hands a
// negative time, and a negative one is folded into the loop all the same).
inline double loopTime(double t, double length) {
    double x = std::fmod(t, length);
    return x < 0 ? x + length : x;
}

inline double fraction(double v) { return v - std::floor(v); }

// A smooth 0 -> 1 -> 0 wave over `period` seconds.
inline double pulse(double x, double period) {
    return (1 - std::cos(2 * std::numbers::pi * x / period)) / 2;
}

inline QPointF lerp(QPointF a, QPointF b, double s) { return a + (b - a) * s; }

} // namespace velvane::art
