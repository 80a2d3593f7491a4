#pragma once

#include <chrono>

namespace ombrel {

// Monotonic time. Real queues count it on the steady clock; simulated queues on a virtual one
// that only moves when a test advances it.
using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time that timers count in.
    virtual TimePoint now() const = 0;
    // Calendar time, for records that carry a date.
    virtual WallTime wallNow() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// Seconds as a double, the unit most of the protocol's timings are written in.
constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
constexpr double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace ombrel
