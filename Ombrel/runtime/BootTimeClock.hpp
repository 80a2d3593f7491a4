#pragma once

#include "Ombrel/runtime/Clock.hpp"

namespace ombrel {

// Monotonic time that keeps counting while the machine sleeps (CLOCK_BOOTTIME): for limits that
// must hold in real elapsed time, such as how long a pairing secret is accepted. It never jumps
// with the calendar clock. Only differences between its readings mean anything.
class BootTimeClock final : public Clock {
public:
    TimePoint now() const override;
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

} // namespace ombrel
