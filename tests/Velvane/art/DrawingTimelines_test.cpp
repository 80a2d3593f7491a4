/*
 * Checks four animated drawings by asking each one's static frame function for the picture at a
 * chosen second and comparing it with worked values. No clock runs here: the time is an argument,
 * so a test can sample a moment directly, including the instants on both sides of a boundary.
 * Points go through expectPoint and optional click phases through expectPhase, while flags are
 * compared directly. The tests share no state, so each drawing's numbers can be changed without
 * touching the others.
 */
#include "Velvane/ui/art/AccessibilityIllustration.hpp"
#include "Velvane/ui/art/MenuBarIllustration.hpp"
#include "Velvane/ui/art/ScreenRecordingIllustration.hpp"
#include "Velvane/ui/art/WelcomeIllustration.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace velvane {
namespace {

// Worked values are mostly rounded to three decimals, so this is the default slack for points.
// Checks that two moments give the same point pass a tighter tolerance instead.
constexpr double eps = 1e-3;

void expectPoint(QPointF actual, QPointF expected, double tolerance = eps) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

// An empty phase means that no click is running, which differs from phase 0, its first instant.
// The ASSERT leaves this helper before an empty actual value could be dereferenced, but the
// calling test carries on.
void expectPhase(std::optional<double> actual, std::optional<double> expected) {
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (expected) {
        EXPECT_NEAR(*actual, *expected, 1e-9);
    }
}

TEST(WelcomeIllustration, WorkedTimes) {
    const auto start = WelcomeIllustration::frame(0);
    expectPoint(start.pointer, {161, 88});
    expectPoint(start.finger, {395, 128});
    EXPECT_FALSE(start.click);
    // The three dots share one cycle and are spaced a third of it apart, so at time 0 they stand
    // at 0, 1/3 and 2/3.
    EXPECT_NEAR(start.dotProgress[1], 1.0 / 3, 1e-12);
    EXPECT_NEAR(start.dotProgress[2], 2.0 / 3, 1e-12);

    const auto still = WelcomeIllustration::frame(WelcomeIllustration::still);
    EXPECT_NEAR(still.across, 0.902, eps);
    EXPECT_NEAR(still.down, 0.698, eps);
    EXPECT_FALSE(still.buttonLit);
    EXPECT_FALSE(still.click);
    // The same spacing holds after wrapping: 0.917 + 1/3 = 1.250, which becomes 0.250, and 0.917 +
    // 2/3 = 1.583, which becomes 0.583.
    EXPECT_NEAR(still.dotProgress[0], 0.917, eps);
    EXPECT_NEAR(still.dotProgress[1], 0.250, eps);
    EXPECT_NEAR(still.dotProgress[2], 0.583, eps);

    // The pointer rests from 2.8 to 3.4 while the click runs, then moves on from where it stopped.
    const auto rest = WelcomeIllustration::frame(2.8);
    for (double x : {2.9, 3.0, 3.39}) {
        expectPoint(WelcomeIllustration::frame(x).pointer, rest.pointer, 1e-9);
        expectPoint(WelcomeIllustration::frame(x).finger, rest.finger, 1e-9);
    }
    expectPhase(WelcomeIllustration::frame(2.85).click, std::nullopt);
    expectPhase(WelcomeIllustration::frame(3.15).click, 0.5);
    // The end of the click is exclusive: at exactly 3.4 the phase is already empty, not 1, while
    // the pointer still stands at its resting place.
    expectPhase(WelcomeIllustration::frame(3.4).click, std::nullopt);
    expectPoint(WelcomeIllustration::frame(3.4).pointer, rest.pointer, 1e-9);
    // The button lights at 3.05, before the click is halfway at 3.15, and stays lit until the loop
    // ends.
    EXPECT_FALSE(WelcomeIllustration::frame(3.04).buttonLit);
    EXPECT_TRUE(WelcomeIllustration::frame(3.05).buttonLit);
    EXPECT_TRUE(WelcomeIllustration::frame(5.99).buttonLit);

    // The loop is seamless: just before 6 looks like 0, and 6 is 0.
    expectPoint(WelcomeIllustration::frame(5.99999).pointer, start.pointer, 1e-3);
    expectPoint(WelcomeIllustration::frame(6).pointer, start.pointer, 1e-12);
    // A dot halfway is between the phone and the display.
    const auto half = WelcomeIllustration::frame(0.6);
    // One trip of a dot takes 1.2 s, so 0.6 s is progress 0.5 for the dot that starts at 0.
    EXPECT_NEAR(half.dotProgress[0], 0.5, 1e-12);
    expectPoint(half.dotCentres[0], {323, 98});
}

TEST(ScreenRecordingIllustration, WorkedTimes) {
    struct Row {
        double x;
        QPointF pointer;
        double switchValue;
        std::optional<double> click;
    };
    // The click lasts 0.5 s from 1.45, so 1.65 gives 0.2 / 0.5 = 0.4 and 1.8 gives 0.7. At 3.2 the
    // pointer is midway on its way back: (382 + 300) / 2 = 341 and (151 + 70) / 2 = 110.5.
    const Row rows[] = {
        {0, {300, 70}, 0, std::nullopt},
        {1.4, {382, 151}, 0, std::nullopt},
        {1.45, {382, 151}, 0, 0.0},
        {1.65, {382, 151}, 0.5, 0.4},
        {1.8, {382, 151}, 1, 0.7},
        {1.95, {382, 151}, 1, std::nullopt},
        {2.3, {382, 151}, 1, std::nullopt}, // the still frame
        {3.2, {341, 110.5}, 1, std::nullopt},
        {5.0, {300, 70}, 0.5, std::nullopt},
        {5.2, {300, 70}, 0, std::nullopt},
        {5.5, {300, 70}, 0, std::nullopt},
        {5.6, {300, 70}, 0, std::nullopt}, // the loop restarts
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.x);
        const auto f = ScreenRecordingIllustration::frame(row.x, false);
        expectPoint(f.pointer, row.pointer);
        EXPECT_NEAR(f.switchValue, row.switchValue, 1e-9);
        expectPhase(f.click, row.click);
    }
    // With the permission granted the switch stays on and no click shows, even at 1.6, where the
    // other variant is in the middle of its click.
    for (double x : {0.0, 1.6, 3.0, 5.3}) {
        const auto granted = ScreenRecordingIllustration::frame(x, true);
        EXPECT_EQ(granted.switchValue, 1);
        EXPECT_FALSE(granted.click);
    }
}

TEST(AccessibilityIllustration, WorkedTimes) {
    using A = AccessibilityIllustration;
    const auto early = A::frame(0.35);
    EXPECT_EQ(early.keyDown, 2);
    // Typing is one progress value shared by four words in turn, so the first word fills four
    // times as fast: 4 * 0.0278 = 0.111.
    EXPECT_NEAR(early.typing, 0.0278, 1e-4);
    EXPECT_NEAR(early.words[0], 0.111, 1e-3);
    expectPoint(early.pointer, {150, 104});

    // Halfway between the pointer's two resting places: (150 + 239) / 2 = 194.5 and (104 + 99) / 2
    // = 101.5.
    expectPoint(A::frame(2.85).pointer, {194.5, 101.5});

    const auto click = A::frame(3.6);
    EXPECT_DOUBLE_EQ(click.buttonScale, 0.94);
    EXPECT_TRUE(click.buttonLit);
    // The click runs for 0.5 s from 3.5, so 3.6 is phase 0.1 / 0.5 = 0.2 and 4.0 is already past
    // its end. The button springs back to full size well before that.
    expectPhase(click.click, 0.2);
    EXPECT_DOUBLE_EQ(A::frame(3.65).buttonScale, 1);
    EXPECT_TRUE(A::frame(5.19).buttonLit);
    EXPECT_FALSE(A::frame(5.2).buttonLit);
    expectPhase(A::frame(4.0).click, std::nullopt);

    const auto erasing = A::frame(5.55);
    EXPECT_NEAR(erasing.typing, 0.5, 1e-9);
    // Half of the typing is two of four words. Erasing therefore empties the last words first, and
    // the finished ones must be exactly 1 or 0 because the arrays are compared without tolerance.
    EXPECT_EQ(erasing.words, (std::array<double, 4>{1, 1, 0, 0}));

    // Keys in press order, each down for 0.14 s; the bounds are computed as written, so the press
    // that starts at "0.9" (0.3 + 0.2 * 3) begins just after 0.9.
    const std::pair<double, std::optional<int>> keys[] = {
        {0.3, 2},  {0.44, std::nullopt}, {0.5, 3},  {0.7, 1},           {0.9, std::nullopt},
        {0.91, 4}, {1.71, 0},            {1.91, 4}, {2.04, std::nullopt}};
    for (const auto& [x, key] : keys) {
        EXPECT_EQ(A::frame(x).keyDown, key) << x;
    }

    const auto still = A::frame(A::still);
    EXPECT_EQ(still.words, (std::array<double, 4>{1, 1, 1, 1}));
    EXPECT_FALSE(still.keyDown);
    expectPoint(still.pointer, {239, 99});
    EXPECT_TRUE(still.buttonLit);
    EXPECT_DOUBLE_EQ(still.buttonScale, 1);
    // The click's timeline still runs at 3.9: a faint ring near its end (phase 0.8).
    expectPhase(still.click, 0.8);
    EXPECT_EQ(still.caretOpacity, 1);
    // Both lines check the same breath through sizes worked from it: 110.8 = 92 + 22 * 0.855 and
    // 0.08 = 0.55 * (1 - 0.855), each rounded.
    EXPECT_NEAR(92 + 22 * still.breath, 110.8, 0.1);
    EXPECT_NEAR(0.55 * (1 - still.breath), 0.08, 0.01);

    // At the restart the breath jumps from its largest to its smallest, the caret from 1 to 0.2.
    const auto end = A::frame(5.9999);
    const auto restart = A::frame(6);
    EXPECT_NEAR(end.breath, 1, 1e-6);
    EXPECT_NEAR(restart.breath, 0, 1e-12);
    EXPECT_EQ(end.caretOpacity, 1);
    EXPECT_EQ(restart.caretOpacity, 0.2);
    EXPECT_EQ(restart.words, (std::array<double, 4>{0, 0, 0, 0}));
    expectPoint(restart.pointer, {150, 104});
}

TEST(MenuBarIllustration, WorkedTimes) {
    using M = MenuBarIllustration;
    const auto start = M::frame(0);
    expectPoint(start.pointer, {200, 130});
    EXPECT_EQ(start.openness, 0);
    EXPECT_DOUBLE_EQ(start.menuScale, 0.92);
    EXPECT_FALSE(start.highlighted);
    EXPECT_DOUBLE_EQ(start.ringDiameter, 30);
    EXPECT_DOUBLE_EQ(start.ringOpacity, 0.85);

    expectPoint(M::frame(1.0).pointer, {263.5, 77});
    // The highlight begins strictly after 1.8, the moment at which the menu starts to open, so the
    // boundary itself is still unlit.
    EXPECT_FALSE(M::frame(1.8).highlighted);
    EXPECT_TRUE(M::frame(1.8001).highlighted);
    // Opening takes from 1.8 to 2.1, which puts 1.95 at its middle; the click from 1.7 to 2.2 has
    // the same midpoint.
    EXPECT_NEAR(M::frame(1.95).openness, 0.5, 1e-9);
    EXPECT_EQ(M::frame(2.1).openness, 1);
    expectPhase(M::frame(1.7).click, 0.0);
    expectPhase(M::frame(1.95).click, 0.5);
    expectPhase(M::frame(2.2).click, std::nullopt);
    EXPECT_EQ(M::frame(4.5).openness, 0);
    EXPECT_FALSE(M::frame(4.5).highlighted);
    expectPoint(M::frame(4.4).pointer, {327, 24});
    // The pointer still rests on its target at 4.4 and must have left it by 4.6.
    EXPECT_NE(M::frame(4.6).pointer, QPointF(327, 24));
    expectPoint(M::frame(5.6).pointer, {200, 130});

    const auto still = M::frame(M::still);
    EXPECT_EQ(still.openness, 1);
    EXPECT_TRUE(still.highlighted);
    expectPoint(still.pointer, {327, 24});
    EXPECT_FALSE(still.click);
    EXPECT_NEAR(still.pulse, 0.4, 1e-9);
    // The ring grows from 30 by 40 times the pulse while its opacity falls from 0.85 to 0: 30 + 40
    // * 0.4 = 46 and 0.85 * 0.6 = 0.51.
    EXPECT_NEAR(still.ringDiameter, 46, 1e-9);
    EXPECT_NEAR(still.ringOpacity, 0.51, 1e-9);

    for (double x : {2.0, 4.0}) {
        EXPECT_NEAR(M::frame(x).pulse, 0, 1e-9) << x;
    }
    // Just before the pulse restarts at 2.0 the ring is nearly 70 across and almost invisible, so
    // the jump back to 30 does not show the large ring vanishing.
    EXPECT_GT(M::frame(1.999).ringDiameter, 69.9);
    EXPECT_LT(M::frame(1.999).ringOpacity, 0.001);
}

} // namespace
} // namespace velvane
