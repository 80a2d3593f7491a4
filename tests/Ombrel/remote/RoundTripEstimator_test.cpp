/*
 * Checks the smoothed round-trip time, its variance and the retransmission timeout derived from
 * them, using samples whose results can be worked out by hand. The estimator is built with the
 * initial timeout, the lower bound and the upper bound, in that order.
 */
#include "Ombrel/remote/RoundTripEstimator.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

namespace {

constexpr Duration ms = std::chrono::milliseconds(1);

} // namespace

TEST(RoundTripEstimator, SamplesSmoothTheTimeAndSetTheTimeoutWithinItsBounds) {
    RoundTripEstimator estimator(1000 * ms, 200 * ms, 5000 * ms);
    EXPECT_EQ(estimator.smoothed(), std::nullopt);
    EXPECT_EQ(estimator.retransmissionTimeout(), 1000 * ms);

    // The first sample is taken over whole, with half of it as variance: 100 and 50.
    estimator.addSample(100 * ms);
    EXPECT_EQ(estimator.smoothed(), 100 * ms);
    EXPECT_EQ(estimator.variance(), 50 * ms);
    EXPECT_EQ(estimator.retransmissionTimeout(), 300 * ms); // 100 + 4 × 50

    // The deviation of 80 is measured against the old smoothed time of 100; against the new 90 it
    // would be 70 and the variance 55.
    estimator.addSample(20 * ms);
    EXPECT_EQ(estimator.smoothed(), 90 * ms);              // (20 + 7 × 100) / 8
    EXPECT_EQ(estimator.variance(), 57'500 * std::chrono::microseconds(1));          // (3 × 50 + 80) / 4
    EXPECT_EQ(estimator.retransmissionTimeout(), 320 * ms); // 90 + 4 × 57.5

    // A steady fast path meets the lower bound, a slow one the upper.
    for (int i = 0; i < 100; ++i) estimator.addSample(1 * ms);
    EXPECT_EQ(estimator.retransmissionTimeout(), 200 * ms);
    for (int i = 0; i < 100; ++i) estimator.addSample(6000 * ms);
    EXPECT_EQ(estimator.retransmissionTimeout(), 5000 * ms);
    EXPECT_FALSE(estimator.invariantViolation());
}

TEST(RoundTripEstimator, AStillPathKeepsTheVarianceFloorAsMargin) {
    RoundTripEstimator estimator(1000 * ms, Duration::zero(), 5000 * ms);
    // Enough samples for the variance to decay to exactly zero. With a lower bound of zero, the
    // floor is then the only margin left in the timeout, though variance() itself still reports
    // zero.
    for (int i = 0; i < 200; ++i) estimator.addSample(10 * ms);
    EXPECT_EQ(estimator.variance(), Duration::zero());
    EXPECT_EQ(estimator.retransmissionTimeout(), 10 * ms + 4 * RoundTripEstimator::varianceFloor);
}

TEST(RoundTripEstimator, BackingOffDoublesUpToTheUpperBound) {
    RoundTripEstimator estimator(1000 * ms, 200 * ms, 5000 * ms);
    // The third doubling would give 8000 and is held at 5000, where it stays.
    for (Duration expected : {2000 * ms, 4000 * ms, 5000 * ms, 5000 * ms}) {
        estimator.backOff();
        EXPECT_EQ(estimator.retransmissionTimeout(), expected);
    }
    estimator.addSample(50 * ms); // a new sample starts over from the estimate
    // The estimate gives 50 + 4 × 25 = 150, which the lower bound raises to 200.
    EXPECT_EQ(estimator.retransmissionTimeout(), 200 * ms);
}
