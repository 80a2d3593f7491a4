#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velvane {

// How the granted seal enters and leaves. `progress` is 0 (gone) to 1 (in); with reduced motion
// the seal only fades, otherwise it also grows from 0.3.
struct SealLook {
    double scale;
    double opacity;
};

inline SealLook sealLook(double progress, bool reduceMotion) {
    const double opacity = std::clamp(progress, 0.0, 1.0);
    if (reduceMotion) {
        return {1, opacity};
    }
    return {0.3 + 0.7 * progress, opacity};
}

// The share of a change of `granted` made `elapsed` seconds after it: with reduced motion an
// ease-in-out over 0.2 s; otherwise a spring of response 0.45 s and damping fraction 0.55, which
// overshoots a little before it settles.
inline double grantedTransition(double elapsed, bool reduceMotion) {
    if (elapsed <= 0) {
        return 0;
    }
    if (reduceMotion) {
        const double s = std::min(elapsed / 0.2, 1.0);
        return (3 - 2 * s) * s * s;
    }
    const double omega = 2 * std::numbers::pi / 0.45;
    const double zeta = 0.55;
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * elapsed) *
                   (std::cos(damped * elapsed) + zeta * omega / damped * std::sin(damped * elapsed));
}

// Long enough for the spring to be within a thousandth of its end.
constexpr double grantedTransitionLength(bool reduceMotion) { return reduceMotion ? 0.2 : 1.0; }

} // namespace velvane
