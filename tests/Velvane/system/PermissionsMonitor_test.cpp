/*
 * A fake probe supplies permission values and PermissionsMonitor reports differences to its
 * observers, either on refresh() or from a one-second poll. Time and the main queue are simulated,
 * so nothing happens until a test advances the clock. The observer added in SetUp records each
 * report in heard, which the tests compare or count.
 */
#include "Velvane/system/PermissionsMonitor.hpp"

#include "support/FakePermissionProbe.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using Permission = PermissionsMonitor::Permission;

namespace {

class PermissionsMonitorTest : public ::testing::Test {
protected:
    // Member order matters: clock must exist before makeQueue is called, and probe and main before
    // the monitor that uses them.
    ombrel::SimulatedClock clock;
    ombrel::QueuePtr main = clock.makeQueue("main");
    FakePermissionProbe probe;
    std::shared_ptr<PermissionsMonitor> monitor = PermissionsMonitor::make(probe, main);
    std::vector<std::pair<Permission, bool>> heard;

    void SetUp() override {
        monitor->addObserver([this](Permission p, bool v) { heard.emplace_back(p, v); });
    }
};

TEST_F(PermissionsMonitorTest, PublishesOnlyWhatChanged) {
    EXPECT_FALSE(monitor->screenRecording());
    monitor->refresh();
    EXPECT_TRUE(heard.empty());

    probe.accessibility = true;
    monitor->refresh();
    EXPECT_EQ(heard, (decltype(heard){{Permission::accessibility, true}}));

    probe.screenCapture = true;
    probe.accessibility = false;
    heard.clear();
    monitor->refresh();
    // When both values change in one refresh, screen recording is reported before accessibility.
    EXPECT_EQ(heard, (decltype(heard){{Permission::screenRecording, true}, {Permission::accessibility, false}}));
    EXPECT_TRUE(monitor->screenRecording());
    EXPECT_FALSE(monitor->accessibility());
}

TEST_F(PermissionsMonitorTest, PollsEverySecondWithOneTimer) {
    monitor->startPolling();
    monitor->startPolling();
    EXPECT_EQ(clock.pendingCount(), 1u);

    probe.screenCapture = true;
    // 999 ms and then 1 ms pin the first poll to exactly one second.
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(heard.empty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(clock.pendingCount(), 1u);

    monitor->stopPolling();
    EXPECT_FALSE(monitor->isPolling());
    probe.accessibility = true;
    // The change made after stopPolling goes unheard for five seconds, and is picked up one second
    // after the restart.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(heard.size(), 1u);

    monitor->startPolling();
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(PermissionsMonitorTest, AnObserverThatRestartsThePollLeavesOneTimer) {
    // This observer runs inside a poll tick. The tick must notice that the poll was restarted and
    // not schedule its own next timer as well.
    monitor->addObserver([this](Permission, bool) {
        monitor->stopPolling();
        monitor->startPolling();
    });
    monitor->startPolling();
    probe.screenCapture = true;
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(clock.pendingCount(), 1u);
    monitor.reset();
    // The poll must end with the monitor. A timer that kept rescheduling itself would leave the
    // queue with work forever.
    EXPECT_TRUE(clock.runAll(std::chrono::seconds(10)));
}

} // namespace
