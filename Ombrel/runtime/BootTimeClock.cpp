#include "Ombrel/runtime/BootTimeClock.hpp"

#include <time.h>

namespace ombrel {

TimePoint BootTimeClock::now() const {
    timespec ts{};
    // CLOCK_BOOTTIME cannot fail on the kernels we run on; fall back to the steady clock anyway.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::chrono::steady_clock::now();
    return TimePoint(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

} // namespace ombrel
