/*
 * Checks the send window against hand-worked numbers, with no clock and no network: stream
 * positions, bytes in flight and echoes are passed in as plain values. The controller carries
 * state from call to call, so order matters: noteLimited() has to come before the acknowledgement
 * that should grow the window, and enterRecovery() before judgeRecovery(). Sizes are mostly
 * multiples of a 1000-byte segment, which keeps halving and growth easy to follow.
 */
#include "Ombrel/remote/CongestionController.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

namespace {

constexpr std::int64_t mss = 1000;

// The optional holds a message only when a rule is broken. The streamed part is evaluated only on
// failure, so an empty optional is never dereferenced.
void expectSound(const CongestionController& controller) {
    auto violation = controller.invariantViolation();
    EXPECT_FALSE(violation) << *violation;
}

} // namespace

TEST(CongestionController, GrowsOnlyWhenTheWindowHeldDataBack) {
    CongestionController controller(mss, 10 * mss);
    controller.onAcknowledged(2000, 2000);
    EXPECT_EQ(controller.window(), 10 * mss); // the application, not the window, was the limit

    controller.noteLimited();
    controller.onAcknowledged(4000, 2000); // slow start: one segment per acknowledgement at most
    EXPECT_EQ(controller.window(), 11 * mss);
    // The acknowledgement used the mark up; further growth needs another noteLimited().
    EXPECT_FALSE(controller.isLimited());

    EXPECT_TRUE(controller.admits(0, 50 * mss)); // with nothing in flight one always goes
    // The window is now 11,000: 10,000 in flight plus 1000 just fits, one byte more does not.
    EXPECT_TRUE(controller.admits(10 * mss, mss));
    EXPECT_FALSE(controller.admits(10 * mss + 1, mss));
}

TEST(CongestionController, RecoveryHalvesOncePerWindowAndAvoidsCongestionAfter) {
    CongestionController controller(mss, 10 * mss);
    ASSERT_TRUE(controller.mayEnterRecovery(0));
    // Half of the 10,000 in flight gives 5000. The recovery point of 10,000 bars a second cut
    // until it is reached, so 5000 is refused below.
    controller.enterRecovery(10 * mss, 10'000, 0);
    EXPECT_TRUE(controller.inRecovery());
    EXPECT_EQ(controller.window(), 5 * mss);
    EXPECT_EQ(controller.slowStartThreshold(), 5 * mss);
    EXPECT_FALSE(controller.mayEnterRecovery(5000));

    controller.noteRetransmission(0, 77);
    controller.noteLimited();
    controller.onAcknowledged(5000, 5000); // below the recovery point: no growth
    EXPECT_EQ(controller.window(), 5 * mss);
    EXPECT_TRUE(controller.inRecovery());

    controller.noteLimited();
    controller.onAcknowledged(10'000, 5000); // leaves recovery; congestion avoidance grows by mss²/window
    EXPECT_FALSE(controller.inRecovery());
    // 1000 * 1000 / 5000 = 200, so the window becomes 5200.
    EXPECT_EQ(controller.window(), 5 * mss + mss * mss / (5 * mss));
    EXPECT_EQ(controller.fastRecoveries(), 1);
    expectSound(controller);

    // A tiny flight still leaves two segments.
    controller.enterRecovery(mss, 11'000, 10'000);
    // Half of the flight would be 500, so the floor applies.
    EXPECT_EQ(controller.window(), 2 * mss);
}

TEST(CongestionController, ARecoveryJudgedSpuriousIsUndoneAndRaisesTheReorderingThreshold) {
    struct Case {
        const char* name;
        bool resent;
        std::uint32_t echo; // against the resending at wire time 100
        bool spurious;
    };
    const Case cases[] = {
        {"never resent: reordering", false, 0, true},
        {"echo before the resending: the original arrived", true, 99, true},
        {"echo of the resending", true, 100, false},
        {"no echo", true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CongestionController controller(mss, 10 * mss);
        controller.enterRecovery(10 * mss, 10'000, 0);
        if (c.resent) controller.noteRetransmission(0, 100);
        EXPECT_FALSE(controller.judgeRecovery(0, 0, c.echo, 4)); // not past the watched segment yet
        // A spurious verdict gives back the window of 10,000, and the 4 passed in lifts the
        // threshold from 3 to 5. Otherwise the halved window and the recovery stay.
        EXPECT_EQ(controller.judgeRecovery(0, 1000, c.echo, 4), c.spurious);
        EXPECT_EQ(controller.window(), c.spurious ? 10 * mss : 5 * mss);
        EXPECT_EQ(controller.inRecovery(), !c.spurious);
        EXPECT_EQ(controller.reorderingThreshold(), c.spurious ? 5 : 3);
        EXPECT_EQ(controller.spuriousRecoveries(), c.spurious ? 1 : 0);
        EXPECT_FALSE(controller.judgeRecovery(0, 2000, c.echo, 4)); // judged once
        expectSound(controller);
    }
}

TEST(CongestionController, DuplicateAcksStartRecoveryAtTheThresholdAndTimeoutRestarts) {
    CongestionController controller(mss, 20 * mss);
    EXPECT_FALSE(controller.onDuplicateAck());
    EXPECT_FALSE(controller.onDuplicateAck());
    EXPECT_TRUE(controller.onDuplicateAck());
    // Only the third duplicate returns true, so a fourth does not start recovery again.
    EXPECT_FALSE(controller.onDuplicateAck());

    controller.onTimeout(20 * mss, 20'000);
    // A timeout drops to one segment, while the threshold keeps half of the 20,000 in flight.
    EXPECT_EQ(controller.window(), mss);
    EXPECT_EQ(controller.slowStartThreshold(), 10 * mss);
    EXPECT_FALSE(controller.mayEnterRecovery(19'000)); // one reduction per window, also after a timeout
    EXPECT_TRUE(controller.mayEnterRecovery(20'000));
    EXPECT_FALSE(controller.onDuplicateAck()); // the count started over
    expectSound(controller);
}

TEST(CongestionController, TheReorderingThresholdStopsAtItsCeiling) {
    CongestionController controller(mss, 10 * mss);
    // Each round starts past the previous recovery point (100,000 against 10,000), so recovery may
    // begin again. Nothing is resent, so it is judged spurious, and the 1000 passed in would lift
    // the threshold far over the ceiling.
    for (std::uint64_t round = 0; round < 3; ++round) {
        const std::uint64_t base = round * 100'000;
        ASSERT_TRUE(controller.mayEnterRecovery(base));
        controller.enterRecovery(10 * mss, base + 10'000, base);
        EXPECT_TRUE(controller.judgeRecovery(base, base + 1000, 0, 1000));
    }
    EXPECT_EQ(controller.reorderingThreshold(), CongestionController::maxReorderingThreshold);
    expectSound(controller);
}
