/*
 * Decides from setting and window flags whether a drawing stands still or pauses, and converts a
 * time point into the seconds to draw.
 */
#include "Velvane/ui/art/MotionClock.hpp"

#include <algorithm>

namespace velvane {

// A rate of zero or less becomes 1, which keeps the division in frameInterval() valid.
MotionClock::MotionClock(double still, double frameRate, ombrel::TimePoint start)
    : still_(still), frameRate_(frameRate > 0 ? frameRate : 1), start_(start) {}

MotionDecision MotionClock::decide(const MotionConditions& c) {
    if (c.reduceMotion || c.powerSaving) {
        return {true, true};
    }
    if (c.windowHidden) {
        return {false, true};
    }
    return {false, !c.windowActive};
}

double MotionClock::time(const MotionConditions& conditions, ombrel::TimePoint now) const {
    if (decide(conditions).still) {
        return still_;
    }
    return std::max(0.0, ombrel::toSeconds(now - start_));
}

ombrel::Duration MotionClock::frameInterval() const { return ombrel::seconds(1.0 / frameRate_); }

} // namespace velvane
