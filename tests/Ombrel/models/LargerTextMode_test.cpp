/*
 * Checks which display mode is chosen to make text larger than the current mode does. choose()
 * drops modes that are not sharp, not for the desktop, of another shape or outside the width
 * bounds, then ranks the rest by distance from three quarters of the current width. It returns an
 * index into the list it was given, or nothing if no mode qualifies.
 */
#include "Ombrel/models/LargerTextMode.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace ombrel;

namespace {

// Pixels are twice the points in both directions, so a mode made here can fail only on size, shape
// or the desktop flag.
DisplayModeDescription sharp(std::int64_t width, std::int64_t height, double hertz = 60, bool desktop = true) {
    return {width, height, 2 * width, 2 * height, hertz, desktop};
}

// The numbers in the tables follow from this mode: target width 1200, lowest 960 (60 %), highest
// 1360 (85 %), aspect 1.6.
const DisplayModeDescription kCurrent = sharp(1600, 1000);

std::optional<std::size_t> chooseFrom(const std::vector<DisplayModeDescription>& modes,
                                      const DisplayModeDescription& current = kCurrent) {
    return LargerTextMode::choose(current, modes);
}

TEST(DisplayModeDescription, OnlyTwoPixelsPerPointIsHiDPI) {
    EXPECT_TRUE(sharp(1280, 800).isHiDPI());
    EXPECT_FALSE((DisplayModeDescription{1280, 800, 1280, 800, 60, true}.isHiDPI()));  // 1x
    EXPECT_FALSE((DisplayModeDescription{1280, 800, 3840, 2400, 60, true}.isHiDPI())); // 3x
    EXPECT_FALSE((DisplayModeDescription{1280, 800, 2560, 1601, 60, true}.isHiDPI())); // 2x one way only
    // Zero pixels are twice zero points, so the ratio alone would accept an empty mode.
    EXPECT_FALSE((DisplayModeDescription{0, 0, 0, 0, 60, true}.isHiDPI()));
}

TEST(LargerTextMode, KeepsOnlySharpDesktopModesOfTheSameShapeWithinTheWidthBounds) {
    struct Case {
        const char* name;
        DisplayModeDescription mode;
        bool candidate;
    };
    // Both width bounds are inclusive. The modes just outside them, 958 x 599 and 1362 x 851, stay
    // within a tenth of a percent of the aspect 1.6, so only their width can rule them out.
    const Case cases[] = {
        {"lowest width", sharp(960, 600), true},
        {"highest width", sharp(1360, 850), true},
        {"just below the lowest width", sharp(958, 599), false},
        {"just above the highest width", sharp(1362, 851), false},
        {"aspect 0.3 % off", sharp(1200, 752), true},
        {"aspect 1.3 % off", sharp(1200, 760), false},
        {"1x", DisplayModeDescription{1200, 750, 1200, 750, 60, true}, false},
        {"3x", DisplayModeDescription{1200, 750, 3600, 2250, 60, true}, false},
        {"not for the desktop", sharp(1200, 750, 60, false), false},
        {"the current mode itself", kCurrent, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseFrom({c.mode}), c.candidate ? std::optional<std::size_t>(0) : std::nullopt) << c.name;
    }
}

TEST(LargerTextMode, ACurrentModeWithoutSizeGivesNothing) {
    const std::vector<DisplayModeDescription> modes{sharp(1200, 750)};
    // Without a width or a height there is no aspect to compare with, even though the listed mode
    // would suit the usual current one.
    EXPECT_FALSE(chooseFrom(modes, DisplayModeDescription{0, 1000, 0, 2000, 60, true}));
    EXPECT_FALSE(chooseFrom(modes, DisplayModeDescription{1600, 0, 3200, 0, 60, true}));
    EXPECT_FALSE(chooseFrom({}));
}

TEST(LargerTextMode, PicksTheClosestWidthThenTheCurrentRateThenTheFasterThenTheFirst) {
    struct Case {
        const char* name;
        std::vector<DisplayModeDescription> modes;
        std::size_t chosen;
    };
    // Widths 1120 and 1280 both lie 80 from the target 1200, which makes the ties. The current
    // rate is 60 Hz, so 60 beats 120, while between 120 and 144 neither matches and the higher
    // wins.
    const Case cases[] = {
        {"closest to three quarters", {sharp(1360, 850), sharp(1280, 800), sharp(1120, 700), sharp(1200, 750)}, 3},
        {"the current rate breaks a tie",
         {sharp(1120, 700, 120), sharp(1280, 800, 60), sharp(1280, 800, 120)},
         1},
        {"the current rate wins even when listed later", {sharp(1280, 800, 120), sharp(1120, 700, 60)}, 1},
        {"then the faster", {sharp(1120, 700, 120), sharp(1280, 800, 144)}, 1},
        {"then the first listed", {sharp(1120, 700, 120), sharp(1280, 800, 120)}, 0},
        {"both at the current rate: the first listed", {sharp(1120, 700, 60), sharp(1280, 800, 60)}, 0},
        {"candidates among other modes keep their index",
         {sharp(1600, 1000), DisplayModeDescription{1200, 750, 1200, 750, 60, true}, sharp(1152, 720)},
         2},
    };
    for (const auto& c : cases) {
        // The index counts the refused modes too: in the last case 1152 is the only candidate, yet
        // the answer is 2.
        EXPECT_EQ(chooseFrom(c.modes), c.chosen) << c.name;
    }
}

} // namespace
