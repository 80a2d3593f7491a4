/*
 * Exercises the sending half of a ReliableStream: cutting writes into segments, keeping within the
 * congestion and peer windows, and deciding when a write's completion runs. A test writes, looks
 * at what was sent, then feeds acknowledgements or window updates through receive() to release
 * more. Configurations with a small receiveBufferSize make the limits easy to reach, because that
 * value also serves as the peer window assumed at the start and as the bound on unsent data that
 * holds completions back.
 */
#include "StreamTestHarness.hpp"

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;
using Flags = StreamSegment::Flags;

namespace {

// Completions report success as an empty optional, so a result variable that started empty could
// not tell success from a callback that has not run. Starting from closed keeps the two apart, as
// long as the test does not expect closed itself.
std::optional<ReliableStreamError> notYet() { return ReliableStreamError::closed; }

} // namespace

class ReliableStreamSend : public StreamTest {};

TEST_F(ReliableStreamSend, WritesGoOutInSegmentsUnderTheInitialWindow) {
    open();
    int completions = 0;
    // An empty write has nothing to transmit, so it completes at once and produces no segment.
    stream->write(Bytes{}, [&](auto error) {
        EXPECT_FALSE(error);
        ++completions;
    });
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(sent.empty());

    std::optional<ReliableStreamError> big = notYet();
    stream->write(Bytes(20'000, 7), [&](auto error) { big = error; });
    // The initial congestion window of 12,000 bytes holds ten segments of 1,200.
    ASSERT_EQ(sent.size(), 10u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].segment.seq, i * 1200);
        EXPECT_EQ(sent[i].segment.payload.size(), 1200u);
        EXPECT_EQ(sent[i].segment.window, 1u << 20);
        EXPECT_EQ(sent[i].segment.flags, Flags::none());
    }
    EXPECT_TRUE(stream->senderState().cwndLimited);
    EXPECT_EQ(big, notYet()); // 8,000 bytes still unsent

    // Acknowledging the first two segments (slow start) lets four more go.
    receive(peer(0, 2400));
    // The window grows by one segment, from 12,000 to 13,200. With 9,600 bytes still in flight
    // there is room for 3,600 more: three segments, 13 in total.
    EXPECT_EQ(stream->senderState().congestionWindow, 13'200);
    EXPECT_EQ(sent.size(), 13u);
    receive(peer(0, 12'000));
    // The acknowledgement leaves 3,600 bytes in flight, so the remaining 4,400 fit: three full
    // segments and one of 800. With the last byte sent, the write completes.
    EXPECT_EQ(stream->senderState().sndNxt, 20'000u);
    EXPECT_EQ(big, std::nullopt);
    EXPECT_EQ(sent.back().segment.payload.size(), 800u);
}

TEST_F(ReliableStreamSend, SmallWriteCompletesBeforeWriteReturns) {
    open();
    bool done = false;
    stream->write(Bytes(100, 1), [&](auto error) {
        EXPECT_FALSE(error);
        done = true;
    });
    EXPECT_TRUE(done);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].segment.payload.size(), 100u);
    // Nothing waits for transmission any more, yet the segment is still unacknowledged since the
    // start, as the clock has not moved.
    EXPECT_EQ(stream->activity().oldestUntransmittedWrite, std::nullopt);
    EXPECT_EQ(stream->activity().oldestUnacknowledgedSend, epoch);
}

TEST_F(ReliableStreamSend, FinishSendsTheFinAfterTheLastByteAndRefusesLaterWrites) {
    open();
    stream->write(Bytes(15'000, 1));
    stream->finish();
    EXPECT_EQ(sent.size(), 10u); // the window holds back the rest and the FIN
    for (const auto& s : sent) EXPECT_FALSE(s.segment.flags.contains(Flags::fin()));
    receive(peer(0, 12'000));
    // The 3,000 bytes held back go out as 1,200, 1,200 and 600, followed by a FIN in a segment of
    // its own: four more.
    ASSERT_EQ(sent.size(), 14u);
    const auto& fin = sent.back().segment;
    EXPECT_EQ(fin.flags, Flags::fin());
    EXPECT_TRUE(fin.payload.empty());
    EXPECT_EQ(fin.seq, 15'000u);
    // The FIN takes one position after the 15,000 data bytes.
    EXPECT_EQ(stream->nextSendOffset(), 15'001u);

    std::optional<ReliableStreamError> late;
    // Writing after finish() fails inside the call instead of queueing the byte.
    stream->write(Bytes(1, 1), [&](auto error) { late = error; });
    EXPECT_EQ(late, ReliableStreamError::closed);
}

TEST_F(ReliableStreamSend, SequenceNumbersWrapFromTheInitialOne) {
    ReliableStream::Configuration cfg;
    cfg.initialSendSequence = 4'294'967'000u;
    cfg.initialReceiveSequence = 77;
    cfg.maxSegmentPayload = 1000;
    open(cfg);
    stream->write(Bytes(1500, 1));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].segment.seq, 4'294'967'000u);
    // 4,294,967,000 + 1,000 passes 2^32 = 4,294,967,296 by 704.
    EXPECT_EQ(sent[1].segment.seq, 704u);
    EXPECT_EQ(sent[1].segment.ack, 77u);
    // An acknowledgement across the wrap is understood.
    receive(peer(0, 1500));
    // Offsets in the sender state count from zero and do not wrap, unlike the numbers on the wire.
    EXPECT_EQ(stream->senderState().sndUna, 1500u);
}

TEST_F(ReliableStreamSend, TimestampEchoLastsTheDelayedAckTimeoutPlusFiveMilliseconds) {
    open();
    runTo(100 * ms);
    auto s = peer(0, 0);
    s.timestamp = 123'456;
    receive(s);
    // 30 ms after the peer's segment is the last moment at which its timestamp is echoed; one
    // millisecond later the field is 0.
    runTo(130 * ms);
    stream->write(Bytes(10, 1));
    EXPECT_EQ(last().timestampEcho, 123'456u);
    runTo(131 * ms);
    stream->write(Bytes(10, 1));
    EXPECT_EQ(last().timestampEcho, 0u);
    // Timestamps count microseconds since the start: 131 ms is 131,000.
    EXPECT_EQ(last().timestamp, 131'000u);
}

TEST_F(ReliableStreamSend, ClosedPeerWindowArmsPersistProbesAndNeverShrinks) {
    ReliableStream::Configuration cfg;
    cfg.receiveBufferSize = 3000; // also the peer window assumed at the start
    open(cfg);
    std::optional<ReliableStreamError> done = notYet();
    stream->write(Bytes(5000, 1), [&](auto error) { done = error; });
    // The assumed window of 3,000 allows 1,200, 1,200 and 600 bytes; the other 2,000 wait.
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(stream->senderState().sndNxt, 3000u);
    runTo(50 * ms);
    receive(peer(0, 3000, {}, Flags::none(), 0)); // everything acknowledged, window shut
    EXPECT_EQ(sent.size(), 3u);
    // With nothing in flight no acknowledgement is due that could report a reopened window, so a
    // probe is armed one second ahead.
    EXPECT_EQ(stream->senderState().persistDeadline, epoch + 50 * ms + 1 * sec);
    EXPECT_EQ(done, notYet());

    // An acknowledgement advertising less never moves the right edge back.
    receive(peer(0, 1000, {}, Flags::none(), 10));
    // 1,000 + 10 would put the edge at 1,010, below the 3,000 already granted.
    EXPECT_EQ(stream->senderState().peerWindowRight, 3000u);

    // The window opens: the rest goes and the probe is disarmed.
    receive(peer(0, 3000, {}, Flags::none(), 5000));
    // The edge moves to 3,000 + 5,000 = 8,000, well past the last 2,000 bytes.
    EXPECT_EQ(stream->senderState().sndNxt, 5000u);
    EXPECT_EQ(stream->senderState().persistDeadline, std::nullopt);
    EXPECT_EQ(done, std::nullopt);
}

TEST_F(ReliableStreamSend, WriteCompletionsWaitWhileMoreThanABufferIsUnsent) {
    ReliableStream::Configuration cfg;
    cfg.receiveBufferSize = 4000;
    open(cfg);
    std::vector<char> completed;
    stream->write(Bytes(4000, 1), [&](auto) { completed.push_back('A'); });
    // All 4,000 bytes fit the peer window and leave at once, so nothing is unsent when the
    // completion is decided.
    EXPECT_EQ(completed, std::vector<char>{'A'});
    stream->write(Bytes(1000, 2), [&](auto) { completed.push_back('B'); });
    stream->write(Bytes(5000, 3), [&](auto) { completed.push_back('C'); });
    EXPECT_EQ(stream->senderState().sndNxt, 4000u);

    // B goes out, but 5,000 bytes behind it still wait: more than the buffer, so B is held.
    receive(peer(0, 4000, {}, Flags::none(), 1000));
    EXPECT_EQ(stream->senderState().sndNxt, 5000u);
    EXPECT_EQ(completed, std::vector<char>{'A'});
    // C still waits for transmission. All writes were made at the start, so the time is the epoch.
    EXPECT_EQ(stream->activity().oldestUntransmittedWrite, epoch);

    // One more segment leaves 3,800 unsent: within the bound.
    receive(peer(0, 5000, {}, Flags::none(), 1200));
    EXPECT_EQ(completed, (std::vector<char>{'A', 'B'}));

    // Closing completes what is left with the error.
    stream->abort();
    EXPECT_EQ(completed, (std::vector<char>{'A', 'B', 'C'}));
}

TEST_F(ReliableStreamSend, ReadReturnsNothingForZeroAndReopensTheWindow) {
    ReliableStream::Configuration cfg;
    cfg.receiveBufferSize = 4800;
    open(cfg);
    // Four segments fill the 4,800-byte buffer exactly, so the advertised window falls to zero.
    for (std::uint64_t offset = 0; offset < 4800; offset += 1200) receive(peer(offset, 0, Bytes(1200, 9)));
    EXPECT_EQ(last().window, 0u);
    EXPECT_EQ(stream->readableCount(), 4800u);
    EXPECT_EQ(stream->read(0), std::nullopt);
    std::size_t mark = sent.size();
    EXPECT_EQ(stream->read(1000)->size(), 1000u); // window 1,000: below half, no update yet
    EXPECT_EQ(sentSince(mark), 0u);
    EXPECT_EQ(stream->read(1400)->size(), 1400u); // window 2,400: half the buffer
    ASSERT_EQ(sentSince(mark), 1u);
    EXPECT_EQ(last().window, 2400u);
    EXPECT_EQ(last().ack, 4800u);
    // Asking for more than is there returns the remainder: 4,800 - 1,000 - 1,400 = 2,400. After
    // that, read() gives an empty optional, not an empty buffer.
    EXPECT_EQ(stream->read(10'000)->size(), 2400u);
    EXPECT_EQ(stream->read(1), std::nullopt);
}
