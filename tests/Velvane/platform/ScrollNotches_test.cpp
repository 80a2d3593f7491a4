/*
 * Checks how scrolled pixels add up to wheel notches of 40 pixels, with the remainder kept for the
 * next call on each axis separately. The remainder is dropped when the direction turns or when the
 * amount is cut to the limit of 100 notches.
 */
#include "Velvane/platform/linux/ScrollNotches.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace velvane;
using Notches = ScrollNotches::Notches;

namespace {

TEST(ScrollNotches, PixelsBecomeNotchesAndTheRestWaits) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, std::int32_t>> pixels; // vertical, horizontal
        std::vector<Notches> expected;
    };
    // 130 pixels give 3 notches and leave 10, so 30 more make the fourth. In the turn, -30
    // discards the waiting 30, and -10 then completes -40.
    const Case cases[] = {
        {"below a notch waits", {{39, 0}, {1, 0}}, {{0, 0}, {1, 0}}},
        {"several notches at once, rest kept", {{130, 0}, {30, 0}}, {{3, 0}, {1, 0}}},
        {"downwards and right are negative", {{-80, -45}}, {{-2, -1}}},
        {"a turn starts afresh", {{30, 0}, {-30, 0}, {-10, 0}}, {{0, 0}, {0, 0}, {-1, 0}}},
        {"axes are apart", {{20, 20}, {20, 0}, {0, 20}}, {{0, 0}, {1, 0}, {0, 1}}},
        {"a huge amount is limited", {{2'000'000'000, 0}, {0, 0}}, {{100, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        // A new object for each case, since the remainder would otherwise carry over.
        ScrollNotches notches;
        std::vector<Notches> got;
        for (const auto& [v, h] : c.pixels) got.push_back(notches.add(v, h));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

} // namespace
