/*
 * Feeds sequence numbers to a ReplayWindow and checks which ones accept() takes. Every case starts
 * from a fresh window and runs its steps in order, so each verdict depends on the numbers accepted
 * before it.
 */
#include "Ombrel/media/ReplayWindow.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace ombrel;

TEST(ReplayWindow, AcceptsEachNumberOnceWithinTheWindow) {
    const std::uint64_t w = ReplayWindow::size;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Step {
        std::uint64_t seq;
        bool accepted;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // With w as the window size, a number w - 1 below the highest accepted one still passes and
    // one w below is refused: after w, 1 is taken and 0 is not.
    const Case cases[] = {
        {"in order, then repeats", {{0, true}, {1, true}, {1, false}, {0, false}}},
        {"out of order inside the window", {{10, true}, {3, true}, {7, true}, {3, false}, {10, false}}},
        {"the window's far edge", {{w, true}, {1, true}, {0, false}, {1, false}}},
        {"a jump forgets nothing it should keep", {{5, true}, {5 + w - 1, true}, {5, false}, {6, true}, {6, false}}},
        {"slots are reused for new numbers", {{1, true}, {1 + w, true}, {1 + 2 * w, true}, {1 + w, false}}},
        {"the top of the range", {{max - 1, true}, {max, true}, {max, false}, {max - w + 1, true}, {max - w + 1, false}, {max - w, false}}},
    };
    for (const auto& c : cases) {
        ReplayWindow window;
        for (const auto& step : c.steps) EXPECT_EQ(window.accept(step.seq), step.accepted) << c.what << ": " << step.seq;
    }
}
