/*
 * Feeds hand-built peer segments to a ReliableStream and checks what the receiving side makes of
 * them: acknowledgements, selective ranges, readable bytes and end of stream. The first two
 * arguments of peer() are offsets into the two directions of the stream, so the tests stay
 * independent of the initial sequence numbers. Output collects in sent and notifications in
 * events, both in order, and last() looks at the newest segment. Time moves only through runTo(),
 * which makes deadlines exact. The final test replaces the scripted segments with a long random
 * mix and checks only the stream's own invariants.
 */
#include "StreamTestHarness.hpp"

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;
using Flags = StreamSegment::Flags;
using Range = StreamSegment::SackRange;

namespace {

// Byte k of the stream is k * 7 + 3 modulo 256, so pattern(1200, 1200) continues exactly where
// pattern(1200, 0) stops. Offsets 0, 1 and 37 give 3, 10 and 6. Values repeat only every 256
// bytes, so a piece delivered at the wrong place shows up as a mismatch unless it is off by a
// multiple of 256.
Bytes pattern(std::size_t count, std::uint64_t offset) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((offset + i) * 7 + 3);
    return out;
}

} // namespace

class ReliableStreamReceive : public StreamTest {
protected:
    // Adds one for each event that holds Readable. The count runs over the whole events list, so
    // it is cumulative unless a test clears the list.
    int readableEvents() const {
        int n = 0;
        for (const auto& e : events) n += std::holds_alternative<ReliableStream::Readable>(e.event);
        return n;
    }
};

TEST_F(ReliableStreamReceive, SecondInOrderSegmentIsAcknowledgedAtOnceAndALoneOneAfterTheDelay) {
    open();
    runTo(1 * sec);
    // A lone in-order segment only arms the delayed acknowledgement, 25 ms ahead, while the data
    // becomes readable without waiting for it.
    receive(peer(0, 0, pattern(1200, 0)));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(stream->senderState().delayedAckDeadline, epoch + 1 * sec + 25 * ms);
    EXPECT_EQ(readableEvents(), 1);
    // The second unacknowledged segment forces the acknowledgement out; 2,400 covers both
    // segments.
    receive(peer(1200, 0, pattern(1200, 1200)));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(last().ack, 2400u);
    EXPECT_EQ(readableEvents(), 2);

    // Counting starts afresh after that acknowledgement, so this third segment is a lone one again
    // and has to wait.
    receive(peer(2400, 0, pattern(1200, 2400)));
    // Stopping one nanosecond short proves that the acknowledgement is not early; the next step
    // proves that it is not late.
    runTo(1 * sec + 25 * ms - 1ns);
    EXPECT_EQ(sent.size(), 1u);
    runTo(1 * sec + 25 * ms);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].at, epoch + 1 * sec + 25 * ms);
    EXPECT_EQ(last().ack, 3600u);
    EXPECT_EQ(stream->read(1 << 20), pattern(3600, 0));
}

TEST_F(ReliableStreamReceive, HoleIsReportedWithSackAndFilledAtOnce) {
    open();
    // Bytes 0 to 1,199 are missing, so the cumulative acknowledgement stays at 0 and the held
    // piece is reported as the half-open range 1,200 to 2,400. It goes out at once, without the 25
    // ms delay.
    receive(peer(1200, 0, pattern(1200, 1200)));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(last().ack, 0u);
    EXPECT_EQ(last().sackRanges, (std::vector<Range>{{1200, 2400}}));
    EXPECT_EQ(readableEvents(), 0);
    EXPECT_EQ(last().window, 1u << 20); // out-of-order data does not shrink the window

    // Filling the hole is also acknowledged at once, although this is a single in-order segment.
    // The held piece joins it, so one Readable event announces all 2,400 bytes.
    receive(peer(0, 0, pattern(1200, 0)));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(last().ack, 2400u);
    EXPECT_TRUE(last().sackRanges.empty());
    EXPECT_EQ(readableEvents(), 1);
    EXPECT_EQ(stream->read(1 << 20), pattern(2400, 0));
}

TEST_F(ReliableStreamReceive, OutOfOrderPiecesMergeAndTheNewestRangeLeads) {
    open();
    receive(peer(2400, 0, pattern(1200, 2400)));
    receive(peer(4800, 0, pattern(1200, 4800)));
    // The piece at 4,800 arrived last, so it leads although it is not adjacent to the acknowledged
    // data.
    EXPECT_EQ(last().sackRanges, (std::vector<Range>{{4800, 6000}, {2400, 3600}}));
    // Bytes 3,600 to 4,799 touch both held pieces, so the three collapse into a single range.
    receive(peer(3600, 0, pattern(1200, 3600)));
    EXPECT_EQ(stream->senderState().outOfOrderRanges, 1u);
    EXPECT_EQ(last().sackRanges, (std::vector<Range>{{2400, 6000}}));
    // An overlapping retransmission of the front fills the hole and stitches everything together.
    receive(peer(0, 0, pattern(1200, 0)));
    // The first 200 bytes are repeats; the other 1,000 move the acknowledgement from 1,200 to
    // 2,200, still 200 short of the held range at 2,400.
    receive(peer(1000, 0, pattern(1200, 1000)));
    EXPECT_EQ(last().ack, 2200u);
    // Only 200 of these 1,000 bytes are new. They close the gap, and the acknowledgement jumps
    // over the held range to 6,000.
    receive(peer(2200, 0, pattern(1000, 2200)));
    EXPECT_EQ(last().ack, 6000u);
    EXPECT_EQ(stream->read(1 << 20), pattern(6000, 0));
    EXPECT_EQ(stream->statistics().outOfOrderBytes, 0);

    // With several ranges, the newest comes first and the rest from the highest down, four at most.
    for (std::uint64_t start : {8000, 12'000, 16'000, 20'000, 24'000, 10'000}) {
        receive(peer(start, 0, pattern(100, start)));
    }
    // The last piece to arrive, at 10,000, leads. Six ranges are held, so those at 12,000 and
    // 8,000 do not fit into the four reported.
    EXPECT_EQ(last().sackRanges,
              (std::vector<Range>{{10'000, 10'100}, {24'000, 24'100}, {20'000, 20'100}, {16'000, 16'100}}));
}

TEST_F(ReliableStreamReceive, RangeLimitDropsOnlyDetachedSegments) {
    open();
    // One-byte pieces sit at 1,000, 1,010 and so on up to 3,550. The gaps keep them from merging,
    // and nothing drains because byte 0 is missing.
    for (std::uint64_t i = 0; i < 256; ++i) receive(peer(1000 + i * 10, 0, Bytes(1, 1)));
    EXPECT_EQ(stream->senderState().outOfOrderRanges, 256u);
    receive(peer(5000, 0, Bytes(1, 1))); // touches none: dropped
    EXPECT_EQ(stream->senderState().outOfOrderRanges, 256u);
    EXPECT_EQ(stream->statistics().outOfOrderBytes, 256);
    // The range 1,000 to 1,001 grows to 1,002, so the byte count rises while the number of ranges
    // stays at the limit.
    receive(peer(1001, 0, Bytes(1, 1))); // adjacent to the first: kept and merged
    EXPECT_EQ(stream->senderState().outOfOrderRanges, 256u);
    EXPECT_EQ(stream->statistics().outOfOrderBytes, 257);
    EXPECT_EQ(last().sackRanges.front(), (Range{1000, 1002}));
}

TEST_F(ReliableStreamReceive, FinBehindAHoleIsConsumedOnceTheHoleFills) {
    open();
    receive(peer(1200, 0, pattern(800, 1200)));
    // The FIN occupies sequence position 2,000, right behind the held bytes, but cannot be
    // consumed while bytes 0 to 1,199 are missing.
    receive(peer(2000, 0, {}, Flags::fin()));
    EXPECT_FALSE(stream->isAtEnd());
    receive(peer(2000, 0, Bytes(5, 1))); // beyond the FIN: discarded
    receive(peer(0, 0, pattern(1200, 0)));
    // 2,000 data bytes plus one position for the FIN.
    EXPECT_EQ(stream->senderState().rcvNxt, 2001u);
    EXPECT_EQ(last().ack, 2001u);
    // Consuming the FIN is not enough: the end is reported only after the reader has taken the
    // bytes before it.
    EXPECT_FALSE(stream->isAtEnd());
    EXPECT_EQ(stream->read(1 << 20), pattern(2000, 0));
    EXPECT_TRUE(stream->isAtEnd());

    // A repeated FIN is acknowledged at once.
    std::size_t mark = sent.size();
    receive(peer(2000, 0, {}, Flags::fin()));
    ASSERT_EQ(sentSince(mark), 1u);
    EXPECT_EQ(last().ack, 2001u);
}

// Data held out of order past a FIN that arrives later does not survive the FIN: it is neither
// delivered nor acknowledged as a selective range.
TEST_F(ReliableStreamReceive, OutOfOrderDataPastALaterFinIsForgotten) {
    open();
    receive(peer(0, 0, pattern(6, 0)));
    // Byte 6 is missing, so 7 to 21 is held. The FIN that follows takes position 6, which makes 7
    // the next expected position: if the held piece survived, it would look as if it were in
    // order.
    receive(peer(7, 0, pattern(14, 7)));
    receive(peer(0, 0, pattern(6, 0), Flags::fin()));
    // The streamed message is evaluated only when the assertion fails, so the optional is
    // dereferenced only when it holds a text.
    ASSERT_FALSE(stream->invariantViolation()) << *stream->invariantViolation();
    EXPECT_EQ(stream->senderState().rcvNxt, 7u);
    EXPECT_EQ(stream->senderState().outOfOrderRanges, 0u);
    EXPECT_EQ(stream->statistics().outOfOrderBytes, 0);
    EXPECT_EQ(last().ack, 7u);
    EXPECT_TRUE(last().sackRanges.empty());
    EXPECT_EQ(stream->read(1 << 20), pattern(6, 0));
    EXPECT_TRUE(stream->isAtEnd());
}

// A FIN inside a piece held out of order cuts the piece at the FIN.
TEST_F(ReliableStreamReceive, FinInsideAnOutOfOrderPieceCutsIt) {
    open();
    receive(peer(100, 0, pattern(100, 100)));
    receive(peer(150, 0, {}, Flags::fin()));
    ASSERT_FALSE(stream->invariantViolation()) << *stream->invariantViolation();
    // The piece covered 100 to 200; a FIN at 150 leaves 50 bytes.
    EXPECT_EQ(stream->statistics().outOfOrderBytes, 50);
    EXPECT_EQ(last().sackRanges, (std::vector<Range>{{100, 150}}));
    receive(peer(0, 0, pattern(100, 0)));
    ASSERT_FALSE(stream->invariantViolation()) << *stream->invariantViolation();
    EXPECT_EQ(last().ack, 151u);
    EXPECT_EQ(stream->read(1 << 20), pattern(150, 0));
    EXPECT_TRUE(stream->isAtEnd());
}

TEST_F(ReliableStreamReceive, ResetOutsideTheWindowIsIgnoredAndInsideItCloses) {
    open();
    receive(peer(0, 0, pattern(100, 0)));
    runTo(7 * sec); // keepalives went unanswered: not viable
    const auto before = stream->activity().lastReceive;
    // Position 50 lies below the next expected position, 100. The segment must not count as a sign
    // of life either, so lastReceive stays as it was.
    receive(peer(50, 0, {}, Flags::rst()));
    EXPECT_FALSE(stream->isClosed());
    EXPECT_EQ(stream->activity().lastReceive, before);

    // Drops the earlier Readable and the loss of viability, leaving only what the accepted reset
    // raises.
    events.clear();
    // Position 100 is exactly the next one expected. The reset proves that the peer is reachable,
    // so viability comes back first and Closed follows.
    receive(peer(100, 0, {}, Flags::rst()));
    EXPECT_TRUE(stream->isClosed());
    EXPECT_EQ(stream->closeError(), ReliableStreamError::reset);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, ReliableStream::Event(ReliableStream::ViabilityChanged{true}));
    EXPECT_EQ(events[1].event, ReliableStream::Event(ReliableStream::Closed{ReliableStreamError::reset}));
    // What arrived stays readable after the close.
    EXPECT_EQ(stream->read(1000), pattern(100, 0));
}

TEST_F(ReliableStreamReceive, AcknowledgementOfUnsentBytesIsIgnoredButItsDataDelivered) {
    open();
    stream->write(Bytes(100, 1));
    const auto right = stream->senderState().peerWindowRight;
    // Only 100 bytes were sent, so an acknowledgement of 5,000 is impossible. Its huge window is
    // ignored along with it, while the 10 payload bytes are still taken.
    receive(peer(0, 5000, pattern(10, 0), Flags::none(), 1 << 30));
    EXPECT_EQ(stream->senderState().peerWindowRight, right);
    EXPECT_EQ(stream->senderState().sndUna, 0u);
    EXPECT_EQ(stream->readableCount(), 10u);
}

TEST_F(ReliableStreamReceive, ThirdPlainDuplicateStartsFastRecovery) {
    open();
    // Five segments of 1,200 bytes, all in flight.
    stream->write(Bytes(6000, 1));
    receive(peer(0, 0, {}, Flags::none(), 1 << 21)); // opens the window further: not a duplicate
    receive(peer(0, 0, {}, Flags::keepalive()));     // flagged: not a duplicate
    receive(peer(0, 0, pattern(10, 0)));             // carries data: not a duplicate
    // The peer has now sent 10 bytes, so its plain acknowledgements carry position 10. Only these
    // three count towards the threshold.
    receive(peer(10, 0));
    receive(peer(10, 0));
    EXPECT_FALSE(stream->senderState().inRecovery);
    receive(peer(10, 0));
    EXPECT_TRUE(stream->senderState().inRecovery);
    // Half of the 6,000 bytes in flight. The pipe of 4,800 is above this window.
    EXPECT_EQ(stream->senderState().congestionWindow, 3000);
    EXPECT_EQ(stream->senderState().pipe, 4800); // the first segment left the pipe as lost
    // Once evidence shrinks the pipe, the lost segment goes first.
    std::size_t mark = sent.size();
    // The selective range accounts for 2,400 of the bytes in the pipe, which leaves at most 2,400,
    // below the window of 3,000.
    receive(peer(10, 0, {}, Flags::none(), 1 << 20, {{3600, 6000}}));
    ASSERT_GE(sentSince(mark), 1u);
    EXPECT_EQ(sent[mark].segment.seq, 0u);
}

TEST_F(ReliableStreamReceive, RandomSegmentsNeverBreakTheBookkeeping) {
    ReliableStream::Configuration cfg;
    cfg.receiveBufferSize = 50'000;
    // The send side starts 65,536 below the 32-bit wrap and the receive side 256 below the middle
    // of the number space, so both boundaries are crossed during the run.
    cfg.initialSendSequence = 0xFFFF0000u;
    cfg.initialReceiveSequence = 0x7FFFFF00u;
    open(cfg);
    // The fixed seed makes a failure repeatable. Some draws happen inside one constructor call,
    // whose argument order C++ leaves open, so another compiler may see a different sequence.
    std::mt19937_64 random(12345);
    auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(random() % n); };
    for (int i = 0; i < 20'000; ++i) {
        // A reset, a timeout or an orderly end can close the stream midway; a fresh one keeps the
        // remaining iterations useful.
        if (stream->isClosed()) open(cfg);
        if (pick(5) == 0) stream->write(Bytes(pick(3000) + 1, 1));
        if (pick(7) == 0) stream->read(static_cast<std::int64_t>(pick(5000)));
        std::vector<Range> sacks;
        // Zero to four ranges. Half start anywhere in the number space; the others lie near the
        // sent data, where the end may come before the start.
        for (std::uint64_t r = pick(5); r > 0; --r) {
            auto start = static_cast<std::uint32_t>(random());
            sacks.push_back(pick(2) ? Range{start, start + static_cast<std::uint32_t>(pick(4000))}
                                    : Range{cfg.initialSendSequence + static_cast<std::uint32_t>(pick(60'000)),
                                            cfg.initialSendSequence + static_cast<std::uint32_t>(pick(60'000))});
        }
        // Half of the positions are arbitrary. The rest reach up to 70,000 past the start, beyond
        // the 50,000-byte buffer, so data outside the window occurs too.
        auto seq = pick(2) ? static_cast<std::uint32_t>(random())
                           : cfg.initialReceiveSequence + static_cast<std::uint32_t>(pick(70'000));
        auto ack = pick(2) ? static_cast<std::uint32_t>(random())
                           : cfg.initialSendSequence + static_cast<std::uint32_t>(pick(60'000));
        std::uint8_t flags = static_cast<std::uint8_t>(pick(8));
        // Clears the reset bit in 49 of 50 rounds; otherwise the stream would keep closing before
        // much state builds up.
        if (pick(50) != 0) flags &= static_cast<std::uint8_t>(~Flags::rstBit);
        StreamSegment segment(Flags{flags}, seq, ack, static_cast<std::uint32_t>(pick(2) ? random() : pick(100'000)),
                              static_cast<std::uint32_t>(random()), pick(2) ? 0 : static_cast<std::uint32_t>(random()),
                              sacks, Bytes(pick(1201), 5));
        stream->receive(segment);
        ASSERT_FALSE(stream->invariantViolation()) << *stream->invariantViolation() << " after segment " << i;
        // About one round in ten moves the clock by up to three seconds, so timers fire between
        // segments.
        if (pick(10) == 0) runTo(now() + Duration(pick(static_cast<std::uint64_t>((3 * sec).count()))));
    }
}
