/*
 * Pins down the virtual clock that other tests build on. Work from several queues runs inside
 * advance or runUntilIdle on the calling thread; advance moves time and stops at each deadline on
 * the way, while runUntilIdle runs what is due now and leaves time alone.
 */
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ombrel;
using namespace std::chrono_literals;

TEST(SimulatedClock, TimersFireInDeadlineOrderAndPostsKeepTheirOrder) {
    SimulatedClock clock;
    auto a = clock.makeQueue("a");
    auto b = clock.makeQueue("b");
    std::vector<std::string> ran;
    a->postAfter(30ms, [&] { ran.push_back("a30"); });
    b->postAfter(10ms, [&] { ran.push_back("b10"); });
    a->postAfter(10ms, [&] { ran.push_back("a10"); });
    b->post([&] { ran.push_back("b0"); });
    a->post([&] { ran.push_back("a0"); });

    // b10 and a10 share a deadline, so they run in the order they were set, even across queues.
    // a30 waits for the next advance, which ends exactly at its deadline: that is enough to fire
    // it.
    clock.advance(20ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"b0", "a0", "b10", "a10"}));
    clock.advance(10ms);
    EXPECT_EQ(ran.back(), "a30");
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(SimulatedClock, CancelledTimerNeverFires) {
    SimulatedClock clock;
    auto q = clock.makeQueue("q");
    int fired = 0;
    Timer t = q->postAfter(5ms, [&] { ++fired; });
    EXPECT_TRUE(t.isPending());
    t.cancel();
    EXPECT_FALSE(t.isPending());
    clock.advance(1s);
    EXPECT_EQ(fired, 0);

    // Cancelling after it fired changes nothing.
    Timer u = q->postAfter(5ms, [&] { ++fired; });
    clock.advance(5ms);
    u.cancel();
    EXPECT_EQ(fired, 1);
}

TEST(SimulatedClock, TimerSetFromAHandlerRunsAtItsVirtualTime) {
    SimulatedClock clock;
    auto q = clock.makeQueue("q");
    TimePoint start = clock.now();
    std::vector<Duration> firedAt;
    // Inside the handler the time is 100 ms, not the 1 s advance is heading for. So the post runs
    // at 100 ms and the nested timer at 100 + 250 = 350 ms, still within the same advance.
    q->postAfter(100ms, [&] {
        firedAt.push_back(clock.now() - start);
        EXPECT_TRUE(q->isCurrent());
        q->postAfter(250ms, [&] { firedAt.push_back(clock.now() - start); });
        q->post([&] { firedAt.push_back(clock.now() - start); });
    });
    clock.advance(1s);
    EXPECT_EQ(firedAt, (std::vector<Duration>{100ms, 100ms, 350ms}));
    EXPECT_EQ(clock.now() - start, 1s);
    EXPECT_FALSE(q->isCurrent());
}

TEST(SimulatedClock, RunUntilIdleDoesNotMoveTime) {
    SimulatedClock clock;
    auto q = clock.makeQueue("q");
    int n = 0;
    q->post([&] { q->post([&] { ++n; }); ++n; });
    q->postAfter(1ms, [&] { n += 100; });
    TimePoint before = clock.now();
    clock.runUntilIdle();
    // 2 means that the post made from within a post ran too; the 1 ms timer would have added 100.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(clock.now(), before);
}
