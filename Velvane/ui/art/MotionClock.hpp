#pragma once

#include "Ombrel/runtime/Clock.hpp"

namespace velvane {

// What the clock is told about its surroundings.
struct MotionConditions {
    bool reduceMotion = false; // the user prefers reduced motion
    bool powerSaving = false;  // the machine saves power
    bool windowHidden = false; // the hosting window cannot be seen
    bool windowActive = true;  // the hosting window is the active one
};

// What the clock does under those conditions: `still` shows the fixed still moment, `paused`
// produces no new frames.
struct MotionDecision {
    bool still = false;
    bool paused = false;
    friend bool operator==(const MotionDecision&, const MotionDecision&) = default;
};

// The rules of the animation clock, kept apart from any widget: the time handed to a drawing and
// whether frames are produced at all.
class MotionClock {
public:
    // `start` is the moment the clock was created; time counts from it on the monotonic clock.
    MotionClock(double still, double frameRate, ombrel::TimePoint start);

    static MotionDecision decide(const MotionConditions& conditions);

    // The time to draw: the still moment while still, otherwise the monotonic seconds since start,
    // never negative. After a pause it continues at the current time, not where it stopped.
    double time(const MotionConditions& conditions, ombrel::TimePoint now) const;

    // The shortest interval between two frames: 1 / frame rate.
    ombrel::Duration frameInterval() const;

    double still() const { return still_; }
    double frameRate() const { return frameRate_; }
    ombrel::TimePoint start() const { return start_; }

private:
    double still_;
    double frameRate_;
    ombrel::TimePoint start_;
};

} // namespace velvane
