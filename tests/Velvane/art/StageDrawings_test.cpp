/*
 * Checks the geometry and opacity of three stage drawings, the drifting backdrop blobs, the
 * breathing viewfinder corners and the seal's ripples, from static functions that take the time as
 * an argument. Nothing is painted, so the worked numbers are compared directly with what these
 * functions return.
 */
#include "Velvane/ui/art/Palette.hpp"
#include "Velvane/ui/art/StageDrawings.hpp"

#include <gtest/gtest.h>

namespace velvane {
namespace {

TEST(OnboardingBackdrop, BlobsAtTheStillFrameWithAndWithoutIncreasedContrast) {
    const QSizeF stage(560, 220);
    for (bool contrast : {false, true}) {
        const auto blobs = OnboardingBackdrop::blobs(0, stage, OnboardingStep::accessibility, contrast);
        EXPECT_NEAR(blobs[0].centre.x() / 560, 0.2, 1e-9);
        EXPECT_NEAR(blobs[0].centre.y() / 220, 0.398, 1e-3);
        EXPECT_NEAR(blobs[1].centre.x() / 560, 0.748, 1e-3);
        EXPECT_NEAR(blobs[1].centre.y() / 220, 0.8, 1e-9);
        // The wider side sizes them.
        EXPECT_NEAR(blobs[0].radius, 0.45 * 560, 1e-9);
        EXPECT_NEAR(blobs[1].radius, 0.4 * 560, 1e-9);
        // Increased contrast scales both opacities by 0.6: 0.3 becomes 0.18 and 0.22 becomes
        // 0.132.
        EXPECT_NEAR(blobs[0].colour.opacity, contrast ? 0.18 : 0.3, 1e-9);
        EXPECT_NEAR(blobs[1].colour.opacity, contrast ? 0.132 : 0.22, 1e-9);
        // Changing the opacity must leave the colour itself alone, and the first blob takes the
        // first colour of the step's pair, here sand.
        EXPECT_EQ(blobs[0].colour.withOpacity(1.0 / blobs[0].colour.opacity).red, Palette::sand.red);
    }
    // Each wave runs between 0 and 1 over its own period: blob one's x peaks at half of 23 s.
    const auto peak = OnboardingBackdrop::blobs(11.5, stage, OnboardingStep::welcome, false);
    EXPECT_NEAR(peak[0].centre.x() / 560, 0.28, 1e-9);
}

TEST(ViewfinderCorners, BreathingBetweenRestAndPeak) {
    const struct {
        double t;
        double breath, lineFromCentre, opacity, glow;
    } rows[] = {
        {0, 0, 99, 0.6, 0},
        {1.3, 1, 105, 1.0, 0.45},
        {2.6, 0, 99, 0.6, 0},
        {0.65, 0.5, 102, 0.8, 0.225},
    };
    for (const auto& r : rows) {
        // Everything follows from the breath: the line sits at 99 + 6 * breath, half of 198 at
        // rest, with opacity 0.6 + 0.4 * breath and glow 0.45 * breath. At 0.65 s the breath is
        // 0.5, giving 102, 0.8 and 0.225.
        const auto f = ViewfinderCorners::frame(r.t, 198);
        EXPECT_NEAR(f.breath, r.breath, 1e-9) << r.t;
        // The bracket's lines run along the outer edges of its 26-point frame.
        EXPECT_NEAR(f.distance + 13, r.lineFromCentre, 1e-9) << r.t;
        EXPECT_NEAR(f.opacity, r.opacity, 1e-9) << r.t;
        EXPECT_NEAR(f.glow, r.glow, 1e-9) << r.t;
    }
    EXPECT_EQ(ViewfinderCorners(198).canvas(), QSizeF(218, 218));
}

TEST(PairedSeal, RipplesHalfACycleApart) {
    const auto still = PairedSeal::rings(PairedSeal().stillTime());
    EXPECT_NEAR(still[0].phase, 0.2727, 1e-3);
    EXPECT_NEAR(still[1].phase, 0.7727, 1e-3);
    // The diameter is 110 + 90 * phase and the opacity 0.6 * (1 - phase), so phase 0.2727 gives
    // 134.5 and 0.436.
    EXPECT_NEAR(still[0].diameter, 134.5, 0.1);
    EXPECT_NEAR(still[1].diameter, 179.5, 0.1);
    EXPECT_NEAR(still[0].opacity, 0.436, 1e-3);
    EXPECT_NEAR(still[1].opacity, 0.136, 1e-3);
    const auto wrapped = PairedSeal::rings(2.2);
    // One cycle lasts 2.2 s, so here the first ring starts again at its smallest while the second
    // is halfway.
    EXPECT_NEAR(wrapped[0].phase, 0, 1e-9);
    EXPECT_NEAR(wrapped[0].diameter, 110, 1e-9);
    EXPECT_NEAR(wrapped[1].phase, 0.5, 1e-9);
}

} // namespace
} // namespace velvane
