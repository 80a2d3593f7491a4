/*
 * Checks how a display is looked up in a list of outputs, and that a list once read is used again
 * until the refresh interval has passed.
 */
#include "Velvane/system/DisplayLayout.hpp"

#include "support/FakeDisplayList.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace velvane;

namespace {

// The main display comes second in the lists below, and its width of 2560.5 has to come out as
// 2560.
const DisplayOutput left{1, "DP-1", 0, 0, 1920, 1080, 10, false};
const DisplayOutput right{2, "DP-2", 1920, 0, 2560.5, 1440, 11, true};

TEST(DisplayLayout, FindsADisplayOrFallsBackToTheMainOne) {
    const std::vector<DisplayOutput> both{left, right};
    EXPECT_EQ(DisplayLayout::displayOrMain(both, 1), (DisplayGeometry{1, 0, 0, 1920, 1080}));
    // An unknown display is the main (primary) one, whatever its place in the list.
    EXPECT_EQ(DisplayLayout::displayOrMain(both, 9), (DisplayGeometry{2, 1920, 0, 2560, 1440}));
    EXPECT_EQ(DisplayLayout::displayOrMain({}, 1), std::nullopt);
}

TEST(DisplayLayout, ReadsTheListAgainOnlyAfterTheRefreshInterval) {
    auto list = std::make_shared<FakeDisplayList>();
    list->outputs = {left};
    ombrel::SimulatedClock clock;
    DisplayLayout layout(list, clock);

    // The only output is not marked primary, yet it counts as the main one.
    EXPECT_EQ(layout.mainDisplayID(), 1u);
    list->outputs = {left, right};
    EXPECT_EQ(layout.display(2), std::nullopt) << "a pointer move must not cost a round trip";
    clock.advance(DisplayLayout::refreshInterval);
    EXPECT_EQ(layout.mainDisplayID(), 2u);
    ASSERT_TRUE(layout.display(2));

    list->outputs = {};
    clock.advance(DisplayLayout::refreshInterval);
    // With no outputs the id is 0, and the display known earlier is gone too.
    EXPECT_EQ(layout.mainDisplayID(), 0u);
    EXPECT_EQ(layout.display(1), std::nullopt);
}

} // namespace
