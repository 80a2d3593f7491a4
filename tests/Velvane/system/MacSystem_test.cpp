/*
 * Hand-made display outputs go through MacSystem::arrange, which picks the main display, puts it
 * first and merges mirrors. The other tests give MacSystem and KeepAwake fake platform objects,
 * then change those fakes between calls to see how requests, refusals and repeated calls are
 * handled. The fakes are held by the tests, so call counts and held inhibitors can be read
 * directly.
 */
#include "Velvane/system/KeepAwake.hpp"
#include "Velvane/system/MacSystem.hpp"

#include "support/FakeDisplayList.hpp"
#include "support/FakePowerManagement.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using ombrel::DisplayInfo;

namespace {

DisplayOutput output(std::uint32_t id, std::string name, int x, int y, double w, double h, std::uint32_t crtc,
                     bool primary = false) {
    return DisplayOutput{id, std::move(name), x, y, w, h, crtc, primary};
}

TEST(MacSystem, ArrangesTheDisplayList) {
    struct Case {
        std::string what;
        std::vector<DisplayOutput> outputs;
        std::vector<DisplayInfo> expected;
    };
    // Expected rows hold id, name, width, height and whether the display is main. In the first
    // mirror case outputs 1 and 2 share CRTC 10, and 2 wins although it is listed later, because
    // it is primary. In the second mirror case nothing is primary, so the first listed one stays.
    const std::vector<Case> cases = {
        {"primary listed last comes first, the rest keep their order",
         {output(1, "DP-1", 0, 0, 1920, 1080, 10), output(2, "DP-2", 1920, 0, 1280, 1024, 11),
          output(3, "HDMI-1", 3200, 0, 2560, 1440, 12, true)},
         {{3, "HDMI-1", 2560, 1440, true}, {1, "DP-1", 1920, 1080, false}, {2, "DP-2", 1280, 1024, false}}},
        {"no primary: the output at (0, 0) is main",
         {output(5, "A", 1920, 0, 800, 600, 1), output(6, "B", 0, 0, 1024, 768, 2)},
         {{6, "B", 1024, 768, true}, {5, "A", 800, 600, false}}},
        {"no primary and nothing at (0, 0): the first",
         {output(5, "A", 10, 0, 800, 600, 1), output(6, "B", 900, 0, 1024, 768, 2)},
         {{5, "A", 800, 600, true}, {6, "B", 1024, 768, false}}},
        {"a mirror on the same CRTC counts once; the primary stands for its group",
         {output(1, "eDP-1", 0, 0, 1920, 1080, 10), output(2, "HDMI-1", 0, 0, 1920, 1080, 10, true),
          output(3, "DP-1", 1920, 0, 1920, 1080, 11)},
         {{2, "HDMI-1", 1920, 1080, true}, {3, "DP-1", 1920, 1080, false}}},
        {"a mirror with the same geometry on another CRTC counts once",
         {output(1, "eDP-1", 0, 0, 1920, 1080, 10), output(2, "HDMI-1", 0, 0, 1920, 1080, 11)},
         {{1, "eDP-1", 1920, 1080, true}}},
        {"no name gives \"Display\"; fractions are dropped",
         {output(9, "", 0, 0, 1440.75, 900.5, 3)},
         {{9, "Display", 1440, 900, true}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MacSystem::arrange(c.outputs), c.expected) << c.what;
}

TEST(MacSystem, DisplaysSleepAndLockGoThroughThePlatform) {
    FakeDisplayList list;
    FakePowerManagement power;
    MacSystem system(list, power);
    EXPECT_TRUE(system.displays().empty());
    // The list changes after system was built, so displays() has to read it at each call. A lone
    // output at (0, 0) becomes main without the primary flag.
    list.outputs = {output(4, "X", 0, 0, 100, 50, 1)};
    EXPECT_EQ(system.displays(), (std::vector<DisplayInfo>{{4, "X", 100, 50, true}}));

    system.sleepNow();
    system.lockNow();
    EXPECT_EQ(power.suspendCalls, 1);
    EXPECT_EQ(power.lockCalls, 1);
    power.refuseSuspend = power.refuseLock = true;
    // A refusal must reach the caller as a PowerError, so that it is not mistaken for success.
    EXPECT_THROW(system.sleepNow(), PowerError);
    EXPECT_THROW(system.lockNow(), PowerError);
}

TEST(KeepAwake, HoldsOneInhibitorAndRetriesAfterARefusal) {
    FakePowerManagement power;
    KeepAwake awake(power);
    awake.setActive(true);
    awake.setActive(true);
    EXPECT_EQ(power.inhibitCalls, 1);
    EXPECT_EQ(power.held.size(), 1u);
    EXPECT_EQ(power.lastReason, "An iPhone is controlling this Mac with Quorin");
    awake.setActive(false);
    awake.setActive(false);
    EXPECT_EQ(power.releaseCalls, 1);
    EXPECT_TRUE(power.held.empty());

    power.refuseInhibit = true;
    awake.setActive(true);
    // Unlike MacSystem, KeepAwake doesn't throw on a refusal. It stays inactive, which is what
    // lets the next setActive(true) ask again.
    EXPECT_FALSE(awake.isActive());
    power.refuseInhibit = false;
    awake.setActive(true);
    EXPECT_TRUE(awake.isActive());
    // One call was granted, one refused and one granted on retry. The repeated setActive(true)
    // near the start added none.
    EXPECT_EQ(power.inhibitCalls, 3);
}

} // namespace
