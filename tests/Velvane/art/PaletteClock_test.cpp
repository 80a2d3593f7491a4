/*
 * Checks the fixed colours, the backdrop colours for each onboarding step, and the clock that
 * decides whether a drawing moves and which second it shows. The colour tests compare stored
 * values directly. The clock tests pass conditions and time points in as arguments, with a
 * simulated clock supplying the time, so nothing waits in real time. The decision and the time are
 * separate questions: a paused drawing still gets the current time, while a still one gets its
 * fixed moment.
 */
#include "Velvane/ui/art/MotionClock.hpp"
#include "Velvane/ui/art/Palette.hpp"

#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

namespace velvane {
namespace {

TEST(Palette, FixedColoursKeepTheirExactComponents) {
    struct Row {
        ArtColor colour;
        double r, g, b, a;
    };
    const Row rows[] = {
        {Palette::fern, 0.31, 0.384, 0.22, 1},      {Palette::sage, 0.804, 0.863, 0.71, 1},
        {Palette::sand, 0.886, 0.761, 0.478, 1},    {Palette::mint, 0.722, 0.878, 0.69, 1},
        {Palette::ink, 0.086, 0.09, 0.059, 1},      {Palette::charcoal, 0.133, 0.137, 0.122, 1},
        {Palette::night, 0.102, 0.106, 0.09, 1},    {Palette::hairline, 1, 1, 1, 0.14},
        {Palette::backdropGradient[0], 0.27, 0.35, 0.19, 1},
        {Palette::backdropGradient[1], 0.45, 0.42, 0.3, 1},
        {Palette::backdropGradient[2], 0.13, 0.17, 0.09, 1},
    };
    for (const Row& row : rows) {
        // The comparison has no tolerance, so a component that was rounded on its way into the
        // palette fails here.
        EXPECT_EQ(row.colour, (ArtColor{row.r, row.g, row.b, row.a}));
    }
    // Painting rounds to Qt's 16-bit channels, close enough to tell 0.384 from 0.38.
    EXPECT_NEAR(Palette::fern.toQColor().greenF(), 0.384, 1.0 / 65535);
}

TEST(Palette, BackdropPairsPerPage) {
    using S = OnboardingStep;
    const std::pair<S, std::pair<ArtColor, ArtColor>> rows[] = {
        {S::welcome, {Palette::cream, Palette::sand}},
        {S::screenRecording, {Palette::sage, Palette::cream}},
        {S::accessibility, {Palette::sand, Palette::sage}},
        {S::pairing, {Palette::sage, Palette::cream}},
        {S::done, {Palette::mint, Palette::cream}},
    };
    for (const auto& [step, pair] : rows) {
        // The order inside a pair matters: sage with cream and cream with sage would not compare
        // equal.
        EXPECT_EQ(backdropColors(step), pair);
        EXPECT_EQ(backdropColors(step), backdropColors(step));
    }
}

TEST(MotionClock, StillAndPauseRules) {
    struct Row {
        // The inputs are, in order, reduced motion, power saving, window hidden and window active.
        // The outputs are still, then paused. In these rows a still drawing is also paused, but a
        // paused one need not be still.
        MotionConditions in;
        MotionDecision out;
    };
    const Row rows[] = {
        {{false, false, false, true}, {false, false}}, // animating
        {{true, false, false, true}, {true, true}},    // reduced motion: still
        {{false, true, false, true}, {true, true}},    // power saving: still
        {{true, true, true, false}, {true, true}},     // still wins over hidden and inactive
        {{false, false, true, true}, {false, true}},   // hidden: paused, not still
        {{false, false, true, false}, {false, true}},
        {{false, false, false, false}, {false, true}}, // inactive window: paused
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MotionClock::decide(row.in), row.out)
            << row.in.reduceMotion << row.in.powerSaving << row.in.windowHidden
            << row.in.windowActive;
    }
}

TEST(MotionClock, TimeIsStillMomentOrMonotonicSecondsSinceStart) {
    ombrel::SimulatedClock clock;
    // The arguments are the still moment in seconds, the frame rate and the start from which time
    // is counted.
    const MotionClock motion(3.9, 30, clock.now());
    const MotionConditions animating{};
    MotionConditions reduced{};
    reduced.reduceMotion = true;
    MotionConditions hidden{};
    hidden.windowHidden = true;

    EXPECT_DOUBLE_EQ(motion.time(animating, clock.now()), 0);
    clock.advance(ombrel::seconds(2.5));
    EXPECT_DOUBLE_EQ(motion.time(animating, clock.now()), 2.5);
    // Reduced motion ignores the 2.5 s that have passed and gives the still moment, 3.9.
    EXPECT_DOUBLE_EQ(motion.time(reduced, clock.now()), 3.9);
    // A pause does not hold time back: on resuming the drawing is at the current time.
    clock.advance(ombrel::seconds(10));
    EXPECT_DOUBLE_EQ(motion.time(hidden, clock.now()), 12.5);
    EXPECT_DOUBLE_EQ(motion.time(animating, clock.now()), 12.5);
    // A moment before the start (a clock read out of order) is never a negative time.
    EXPECT_DOUBLE_EQ(motion.time(animating, motion.start() - ombrel::seconds(1)), 0);
}

TEST(MotionClock, FrameIntervalIsOneOverFrameRate) {
    const auto start = ombrel::TimePoint{};
    // A thirtieth of a second is not a whole number of nanoseconds, so the tolerance of 1e-9
    // leaves room for rounding to one.
    EXPECT_NEAR(ombrel::toSeconds(MotionClock(0, 30, start).frameInterval()), 1.0 / 30, 1e-9);
    EXPECT_NEAR(ombrel::toSeconds(MotionClock(0, 12, start).frameInterval()), 1.0 / 12, 1e-9);
}

} // namespace
} // namespace velvane
