/*
 * Checks timers on a simulated clock, where callbacks run only while the test drives the clock.
 * That makes it possible to see that schedule() itself runs nothing, even for a deadline already
 * reached.
 */
#include "Ombrel/remote/DispatchStreamScheduler.hpp"

#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace ombrel;
using namespace std::chrono_literals;

TEST(DispatchStreamScheduler, RunsAtTheDeadlineAndNeverInline) {
    SimulatedClock clock;
    clock.advance(1s);
    DispatchStreamScheduler scheduler(clock.makeQueue("Ombrel.RemoteEndpoint"));
    const TimePoint start = scheduler.now();
    EXPECT_EQ(start, TimePoint(1s));

    std::vector<TimePoint> ran;
    scheduler.schedule(start + 5ms, [&] { ran.push_back(scheduler.now()); });
    scheduler.schedule(start, [&] { ran.push_back(scheduler.now()); });
    scheduler.schedule(TimePoint{}, [&] { ran.push_back(scheduler.now()); }); // in the past
    EXPECT_TRUE(ran.empty());
    clock.runUntilIdle();
    // Both due timers ran without the clock moving, so the one set in the past also reads 1 s; the
    // 5 ms timer still waits.
    EXPECT_EQ(ran, (std::vector<TimePoint>{start, start}));
    clock.advance(5ms);
    EXPECT_EQ(ran.back(), start + 5ms);
}

TEST(DispatchStreamScheduler, CancelledTimerNeverRunsAndReleasesItsCaptures) {
    SimulatedClock clock;
    DispatchStreamScheduler scheduler(clock.makeQueue("q"));
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> watch = capture;
    bool ran = false;
    auto timer = scheduler.schedule(scheduler.now() + 10ms, [&ran, capture] { ran = true; });
    // From here only the timer's closure can keep the int alive.
    capture.reset();
    timer.cancel();
    timer.cancel(); // twice changes nothing
    clock.advance(20ms);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}
