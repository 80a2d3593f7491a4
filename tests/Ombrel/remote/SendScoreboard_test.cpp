/*
 * Checks the sender's record of segments in flight: which were selectively acknowledged, which are
 * lost, and how many bytes still count as in the pipe. Each test appends segments, marks them
 * transmitted, then applies acknowledgements or losses and compares the totals. The board's own
 * invariant check runs after the main steps, so a counter that drifts from the segments shows up
 * early.
 */
#include "Ombrel/remote/SendScoreboard.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

namespace {

// Send times in ticks of the test's own.
constexpr TimePoint at(int tick) { return TimePoint(std::chrono::milliseconds(tick)); }
constexpr Duration ticks(int count) { return std::chrono::milliseconds(count); }

// Segment i covers bytes i*100 to i*100+100 and is sent at (i+1)*10, so index 3 covers 300 to 400
// and is sent at 40.
class Scoreboard : public ::testing::Test {
protected:
    SendScoreboard board;

    // `count` segments of 100 bytes from offset 0, sent at 10, 20, 30...
    void sendSegments(int count) {
        for (int i = 0; i < count; ++i) {
            auto index = board.append(static_cast<std::uint64_t>(i) * 100, 100, false, at(0));
            board.transmitted(index, false, at((i + 1) * 10));
        }
        expectSound();
    }
    void expectSound() const {
        auto violation = board.invariantViolation();
        EXPECT_FALSE(violation) << *violation;
    }
};

} // namespace

TEST_F(Scoreboard, PipeFollowsSacksLossesAndCumulativeAcknowledgements) {
    sendSegments(5);
    EXPECT_EQ(board.pipe(), 500);

    EXPECT_TRUE(board.sack(200, 400)); // segments 2 and 3
    EXPECT_FALSE(board.sack(200, 400));
    EXPECT_FALSE(board.sack(210, 290)); // no whole segment inside
    // 500 less the two sacked segments of 100 each.
    EXPECT_EQ(board.pipe(), 300);
    EXPECT_EQ(board.sackedSegments(), 2);
    EXPECT_EQ(board.sackedBytes(), 200);
    EXPECT_EQ(board.highestSacked(), 400u);
    EXPECT_EQ(board.newestDeliveredSentAt(), at(40));

    board.markLost(0);
    board.markLost(2); // sacked: never lost
    EXPECT_EQ(board.pipe(), 200);
    expectSound();

    // Drops indices 0 to 2 (one lost, one in flight, one sacked). What stays is the sacked segment
    // at 300 and the one in flight at 400, hence a pipe of 100.
    board.acknowledge(300);
    EXPECT_EQ(board.count(), 2u);
    EXPECT_EQ(board.front().start, 300u);
    EXPECT_EQ(board.pipe(), 100);
    EXPECT_EQ(board.sackedSegments(), 1);
    EXPECT_EQ(board.nextLost(), std::nullopt); // the lost segment was acknowledged
    expectSound();
}

TEST_F(Scoreboard, LostSegmentsComeBackInStreamOrderOnce) {
    sendSegments(6);
    // Marked out of order, and index 1 twice: the repeat must neither lower the pipe again nor
    // queue the segment again.
    for (std::size_t index : {4u, 1u, 3u, 1u}) board.markLost(index);
    expectSound();
    std::vector<std::uint64_t> order;
    while (auto index = board.nextLost()) {
        order.push_back(board[*index].start);
        // Sending it again clears the lost mark, which is what ends this loop, and puts its 100
        // bytes back in the pipe.
        board.transmitted(*index, true, at(100));
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{100, 300, 400}));
    EXPECT_EQ(board.pipe(), 600);
    EXPECT_TRUE(board[1].retransmitted);
    expectSound();
}

TEST_F(Scoreboard, ARetransmissionOvertakenByALaterSendIsLostAgain) {
    sendSegments(4);
    board.markLost(0);
    board.transmitted(*board.nextLost(), true, at(50)); // resent at 50
    board.sack(100, 200);                           // sent at 20: says nothing yet
    board.detectLostRetransmissions(ticks(5));
    EXPECT_FALSE(board[0].lost);

    auto late = board.append(400, 100, false, at(0));
    board.transmitted(late, false, at(70));
    // 70 is 20 past the resend at 50, beyond the allowance of 5, so the resend counts as
    // overtaken.
    board.sack(400, 500); // sent at 70, more than 5 after the retransmission
    board.detectLostRetransmissions(ticks(5));
    EXPECT_TRUE(board[0].lost);
    expectSound();
}

TEST_F(Scoreboard, TimeoutEmptiesThePipeAndSpuriousRecoveryRestoresIt) {
    sendSegments(3);
    board.sack(100, 200);
    // Segment 1 is sacked and stays unmarked; only 0 and 2 become lost, and restoring them brings
    // back 200.
    board.markAllLost();
    EXPECT_EQ(board.pipe(), 0);
    EXPECT_TRUE(board[0].lost && board[2].lost && !board[1].lost);
    expectSound();

    board.restoreLost();
    EXPECT_EQ(board.pipe(), 200);
    EXPECT_EQ(board.nextLost(), std::nullopt);
    expectSound();
}

TEST_F(Scoreboard, AFinCountsOneInThePipeAndEndsPastItsStart) {
    // A FIN has no payload but takes one sequence number, so it ends at 1 and only an
    // acknowledgement of 1 removes it.
    auto index = board.append(0, 0, true, at(0));
    board.transmitted(index, false, at(1));
    EXPECT_EQ(board.pipe(), 1);
    EXPECT_EQ(board.back().end(), 1u);
    board.acknowledge(1);
    EXPECT_TRUE(board.isEmpty());
    EXPECT_EQ(board.pipe(), 0);
    expectSound();
}
