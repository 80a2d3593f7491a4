#include "Ombrel/runtime/BootTimeClock.hpp"

#include <gtest/gtest.h>

#include <time.h>

using namespace ombrel;

// The boot clock counts at least what the monotonic clock counts (it adds the time asleep) and
// never goes back.
TEST(BootTimeClock, ReadsTheBootClock) {
    BootTimeClock clock;
    timespec monotonic{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &monotonic), 0);
    const TimePoint a = clock.now();
    const TimePoint b = clock.now();
    EXPECT_LE(a, b);
    const auto monotonicNow = std::chrono::seconds(monotonic.tv_sec) + std::chrono::nanoseconds(monotonic.tv_nsec);
    EXPECT_GE(a.time_since_epoch(), monotonicNow);
}
