#include "Ombrel/remote/DispatchStreamScheduler.hpp"

#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace ombrel;
using namespace std::chrono_literals;

TEST(DispatchStreamScheduler, RunsAtTheDeadlineAndNeverInline) {
    SimulatedClock clock;
    clock.advance(1s);
    DispatchStreamScheduler scheduler(clock.makeQueue("Ombrel.RemoteEndpoint"));
    EXPECT_EQ(scheduler.now(), 1'000'000'000u);

    std::vector<std::uint64_t> ran;
    scheduler.schedule(scheduler.now() + 5'000'000, [&] { ran.push_back(scheduler.now()); });
    scheduler.schedule(scheduler.now(), [&] { ran.push_back(scheduler.now()); });
    scheduler.schedule(0, [&] { ran.push_back(scheduler.now()); }); // in the past
    EXPECT_TRUE(ran.empty());
    clock.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::uint64_t>{1'000'000'000, 1'000'000'000}));
    clock.advance(5ms);
    EXPECT_EQ(ran.back(), 1'005'000'000u);
}

TEST(DispatchStreamScheduler, CancelledTimerNeverRunsAndReleasesItsCaptures) {
    SimulatedClock clock;
    DispatchStreamScheduler scheduler(clock.makeQueue("q"));
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> watch = capture;
    bool ran = false;
    auto timer = scheduler.schedule(10'000'000, [&ran, capture] { ran = true; });
    capture.reset();
    timer.cancel();
    timer.cancel(); // twice changes nothing
    clock.advance(20ms);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}
