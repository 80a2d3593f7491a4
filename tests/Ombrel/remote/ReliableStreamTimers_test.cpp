/*
 * Checks what a ReliableStream does as time passes: retransmission, loss recovery, keepalives,
 * window probes, delayed acknowledgements and the ways it closes. Tests step a simulated clock
 * with runTo(), which fires the deadlines on the way, and compare the recorded times of segments
 * and events with exact values. One timer serves several deadlines, so a change to one interval
 * can shift or hide another. With default settings the expected times build on a first
 * retransmission timeout of 1 s, a first keepalive after 5 s of silence and a give-up period of 15
 * s.
 */
#include "StreamTestHarness.hpp"

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;
using Flags = StreamSegment::Flags;
using Event = ReliableStream::Event;

class ReliableStreamTimers : public StreamTest {
protected:
    // Times since the start.
    std::vector<Duration> timesOf(Flags flag) const {
        std::vector<Duration> out;
        for (const auto& s : sent) {
            if (s.segment.flags.contains(flag)) out.push_back(s.at - epoch);
        }
        return out;
    }
    // Returns the time of the first equal event only. Equality includes the content, so
    // ViabilityChanged{true} and ViabilityChanged{false} are told apart.
    std::optional<Duration> timeOf(const Event& event) const {
        for (const auto& e : events) {
            if (e.event == event) return e.at - epoch;
        }
        return std::nullopt;
    }
    // Gives the stream a smoothed round-trip time of exactly `rtt` (first sample).
    void sampleRTT(Duration rtt) {
        // Sends one byte and has the peer echo its timestamp rtt later. Call it before other data
        // or samples: a later sample would be averaged with the earlier ones. The byte shifts
        // everything after it, so later segments start at offset 1. A failed assertion here leaves
        // only this helper, not the calling test.
        stream->write(Bytes(1, 0));
        std::uint32_t echo = last().timestamp;
        runTo(now() + rtt);
        receive(peer(0, stream->nextSendOffset(), {}, Flags::none(), 1 << 20, {}, echo));
        ASSERT_EQ(stream->senderState().smoothedRTT, rtt);
    }
};

TEST_F(ReliableStreamTimers, UnansweredDataBacksOffThenGivesUp) {
    open();
    stream->write(Bytes(2400, 1));
    runTo(20 * sec);
    // Two segments leave at 0. The waits then double, 1, 2 and 4 s, but the fourth is held to 5 s
    // instead of 8, giving 1, 3, 7 and 12 s. The next resend would be due at 17 s, after the close
    // at 15 s.
    std::vector<Duration> expected{0s, 0s, 1 * sec, 3 * sec, 7 * sec, 12 * sec};
    EXPECT_EQ(sendTimes(), expected);
    for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i].segment.seq, 0u); // the lowest lost segment
    EXPECT_EQ(timeOf(ReliableStream::ViabilityChanged{false}), 6 * sec);
    EXPECT_EQ(timeOf(ReliableStream::Closed{ReliableStreamError::timedOut}), 15 * sec);
    EXPECT_EQ(stream->statistics().timeouts, 4);
}

TEST_F(ReliableStreamTimers, SilentPeerGetsFourKeepalivesThenTheStreamTimesOut) {
    open();
    runTo(20 * sec);
    // The first keepalive follows 5 s of silence, the others come 2 s apart, and 2 s after the
    // fourth the stream gives up.
    EXPECT_EQ(timesOf(Flags::keepalive()), (std::vector<Duration>{5 * sec, 7 * sec, 9 * sec, 11 * sec}));
    EXPECT_EQ(timeOf(ReliableStream::ViabilityChanged{false}), 6 * sec);
    EXPECT_EQ(timeOf(ReliableStream::Closed{ReliableStreamError::timedOut}), 13 * sec);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(ReliableStreamTimers, AnsweredKeepaliveRestartsTheIdleWait) {
    open();
    runTo(7 * sec); // keepalives at 5 and 7, not viable at 6
    receive(peer(0, 0));
    EXPECT_EQ(timeOf(ReliableStream::ViabilityChanged{true}), 7 * sec);
    // The answer at 7 s restarts the 5 s wait, so the next keepalive is due at 12 s rather than 9
    // s.
    runTo(12 * sec + 1ns);
    EXPECT_EQ(timesOf(Flags::keepalive()), (std::vector<Duration>{5 * sec, 7 * sec, 12 * sec}));
    EXPECT_FALSE(stream->isClosed());
}

TEST_F(ReliableStreamTimers, UnansweredWindowProbesAreCutByTheKeepaliveGiveUp) {
    ReliableStream::Configuration cfg;
    cfg.receiveBufferSize = 2400;
    open(cfg);
    stream->write(Bytes(5000, 1));
    const Duration t0 = 500 * ms;
    runTo(t0);
    // The 2,400 bytes allowed by the window are acknowledged and 2,600 remain blocked, so probing
    // starts here, counted from t0.
    receive(peer(0, 2400, {}, Flags::none(), 0)); // no timestamp echo: no round-trip sample
    const std::size_t mark = sent.size();
    runTo(t0 + 20 * sec);
    std::vector<Duration> probes;
    for (std::size_t i = mark; i < sent.size(); ++i) probes.push_back(sent[i].at - (epoch + t0));
    // Window probes at 1, 3, 7 and 12 s; keepalives at 5, 7, 9 and 11 s.
    EXPECT_EQ(probes, (std::vector<Duration>{1 * sec, 3 * sec, 5 * sec, 7 * sec, 7 * sec, 9 * sec, 11 * sec,
                                                  12 * sec}));
    for (std::size_t i = mark; i < sent.size(); ++i) EXPECT_EQ(sent[i].segment.flags, Flags::keepalive());
    EXPECT_EQ(timeOf(ReliableStream::ViabilityChanged{false}), t0 + 6 * sec);
    // With no data in flight the keepalive limit of 13 s decides, before the 15 s that apply to
    // unanswered data.
    EXPECT_EQ(timeOf(ReliableStream::Closed{ReliableStreamError::timedOut}), t0 + 13 * sec);
}

TEST_F(ReliableStreamTimers, AnsweredWindowProbeRestartsFromTheRetransmissionTimeout) {
    ReliableStream::Configuration cfg;
    cfg.receiveBufferSize = 2400;
    open(cfg);
    stream->write(Bytes(5000, 1));
    receive(peer(0, 2400, {}, Flags::none(), 0));
    runTo(3 * sec); // probes at 1 and 3
    receive(peer(0, 2400, {}, Flags::none(), 0)); // the answer: still shut
    // The probe at 3 s had already armed the next one 4 s later, and the answer does not move it.
    EXPECT_EQ(stream->senderState().persistDeadline, epoch + 7 * sec); // the armed probe keeps its time
    runTo(7 * sec);
    receive(peer(0, 2400, {}, Flags::none(), 1200));
    // The edge moves to 2,400 + 1,200 = 3,600, room for one more segment.
    EXPECT_EQ(stream->senderState().sndNxt, 3600u);
}

TEST_F(ReliableStreamTimers, SackEvidenceStartsRecoveryAndHalvesTheWindow) {
    open();
    stream->write(Bytes(6000, 1));
    const std::size_t mark = sent.size();
    // Only the first segment is missing, with 4,800 bytes above it reported as received. That is
    // enough to call it lost without waiting for three duplicates.
    receive(peer(0, 0, {}, Flags::none(), 1 << 20, {{1200, 6000}}));
    auto state = stream->senderState();
    EXPECT_TRUE(state.inRecovery);
    // Half of the 6,000 bytes in flight.
    EXPECT_EQ(state.congestionWindow, 3000);
    EXPECT_EQ(state.slowStartThreshold, 3000);
    ASSERT_EQ(sentSince(mark), 1u);
    EXPECT_EQ(last().seq, 0u);
    EXPECT_EQ(stream->statistics().retransmittedSegments, 1);

    // Recovery ends when the acknowledgement reaches the recovery point.
    receive(peer(0, 6000));
    EXPECT_FALSE(stream->senderState().inRecovery);
}

TEST_F(ReliableStreamTimers, ShortFlightRecoversOnOneSackedSegment) {
    open();
    stream->write(Bytes(2400, 1));
    // With two segments in flight, three duplicates could not arrive, so one selectively
    // acknowledged segment must be enough.
    receive(peer(0, 0, {}, Flags::none(), 1 << 20, {{1200, 2400}}));
    EXPECT_TRUE(stream->senderState().inRecovery);
    EXPECT_EQ(last().seq, 0u);
    // Half of the flight would be 1,200; the window is not cut below two segments.
    EXPECT_EQ(stream->senderState().congestionWindow, 2400);
}

TEST_F(ReliableStreamTimers, RecoveryProvedSpuriousByTheEchoIsUndone) {
    open();
    runTo(10 * ms);
    stream->write(Bytes(6000, 1));
    // Taken at 10 ms, so it reads 10,000 and can be told apart from the resend's 50,000.
    const std::uint32_t originalStamp = last().timestamp;
    runTo(50 * ms);
    receive(peer(0, 0, {}, Flags::none(), 1 << 20, {{1200, 6000}}, originalStamp));
    ASSERT_TRUE(stream->senderState().inRecovery);
    EXPECT_EQ(last().timestamp, 50'000u); // the resend
    runTo(60 * ms);
    // The original first segment arrived after all: the acknowledgement echoes its timestamp.
    receive(peer(0, 6000, {}, Flags::none(), 1 << 20, {}, originalStamp));
    auto state = stream->senderState();
    EXPECT_FALSE(state.inRecovery);
    // An echo of 10,000 shows that the original was delivered, so the cut to half is taken back.
    // The reordering threshold rises to 4 or more, so that similar reordering triggers recovery
    // less easily.
    EXPECT_GE(state.congestionWindow, 12'000);
    EXPECT_GE(state.reorderingThreshold, 4);
    EXPECT_EQ(stream->statistics().spuriousRecoveries, 1);
}

TEST_F(ReliableStreamTimers, DuplicateInsideAnEarlierRecoveryWindowStartsNoNewRecovery) {
    open();
    stream->write(Bytes(6000, 1));
    runTo(1 * sec); // timeout: the recovery point is 6,000
    EXPECT_EQ(stream->statistics().timeouts, 1);
    receive(peer(0, 1200));
    // Five duplicates exceed the usual three, but 1,200 is still below the recovery point of 6,000
    // and the timeout has already reduced the window for that data.
    for (int i = 0; i < 5; ++i) receive(peer(0, 1200));
    EXPECT_FALSE(stream->senderState().inRecovery);
    EXPECT_EQ(stream->statistics().fastRecoveries, 0);
}

TEST_F(ReliableStreamTimers, TimeoutResendsOneSegmentThenSlowStarts) {
    open();
    stream->write(Bytes(6000, 1));
    const std::size_t mark = sent.size();
    runTo(1 * sec);
    ASSERT_EQ(sentSince(mark), 1u);
    EXPECT_EQ(last().seq, 0u);
    auto state = stream->senderState();
    EXPECT_TRUE(state.cwndLimited);
    // A timeout reduces the window to one segment, while the threshold keeps half of the 6,000
    // bytes in flight. The timeout itself doubles to 2 s.
    EXPECT_EQ(state.congestionWindow, 1200);
    EXPECT_EQ(state.slowStartThreshold, 3000);
    EXPECT_EQ(state.retransmissionTimeout, 2 * sec);
    receive(peer(0, 1200));
    EXPECT_EQ(stream->senderState().congestionWindow, 2400);
    // The acknowledged segment grows the window to 2,400, so two more resends join the first.
    EXPECT_EQ(sentSince(mark), 3u);
}

TEST_F(ReliableStreamTimers, TailLossProbeFollowsTheSmoothedRoundTrip) {
    open();
    runTo(1 * sec);
    sampleRTT(40 * ms);
    EXPECT_EQ(stream->senderState().retransmissionTimeout, 200 * ms); // 40 + 4 x 20 ms, raised to the floor
    const TimePoint t = now();
    stream->write(Bytes(3600, 1));
    // Twice the smoothed 40 ms plus 2 ms, well before the 200 ms retransmission timeout.
    EXPECT_EQ(stream->senderState().probeDeadline, t + 82 * ms);
    runTo(t + 82 * ms);
    EXPECT_EQ(last().seq, 2401u); // the highest segment again (one byte went before)
    // The probe restarts the retransmission timeout from its own send time.
    EXPECT_EQ(stream->senderState().rtoDeadline, t + 82 * ms + 200 * ms);
    EXPECT_EQ(stream->statistics().tailLossProbes, 1);
    receive(peer(0, 3601));

    const TimePoint u = now();
    stream->write(Bytes(10, 1));
    // The 82 ms from above plus the 25 ms for which the peer may hold back its acknowledgement of
    // a single segment.
    EXPECT_EQ(stream->senderState().probeDeadline, u + 107 * ms); // a lone segment waits for the delayed ack
}

TEST_F(ReliableStreamTimers, TailLossProbeIsNotArmedBehindAnEarlierTimeout) {
    ReliableStream::Configuration cfg;
    // The ceiling also overrides the 200 ms floor. The timeout then falls at 80 ms, before a probe
    // at 82 ms could do any good.
    cfg.maxRTO = 80 * ms;
    open(cfg);
    runTo(1 * sec);
    sampleRTT(40 * ms);
    stream->write(Bytes(3600, 1));
    EXPECT_EQ(stream->senderState().probeDeadline, std::nullopt);
    EXPECT_EQ(stream->senderState().rtoDeadline, now() + 80 * ms);
}

TEST_F(ReliableStreamTimers, ResendOvertakenByLaterDeliveriesIsResentAgain) {
    open();
    runTo(1 * sec);
    sampleRTT(40 * ms);
    const TimePoint t = now();
    stream->write(Bytes(7200, 1));
    runTo(t + 40 * ms);
    // Six segments cover 1 to 7,201 and all but the first are reported, so offset 1 is resent at t
    // + 40 ms.
    receive(peer(0, 1, {}, Flags::none(), 1 << 20, {{1201, 7201}}));
    EXPECT_EQ(last().seq, 1u); // first resend
    runTo(t + 60 * ms);
    // This new segment leaves 20 ms after the resend and serves as the yardstick for it.
    stream->write(Bytes(1200, 2));
    EXPECT_EQ(last().seq, 7201u);
    runTo(t + 100 * ms);
    const std::size_t mark = sent.size();
    // The range now reaches 8,401, so the later segment has arrived while offset 1 is still
    // missing. That marks the resend as lost, well before the retransmission timeout.
    receive(peer(0, 1, {}, Flags::none(), 1 << 20, {{1201, 8401}}));
    ASSERT_EQ(sentSince(mark), 1u);
    EXPECT_EQ(last().seq, 1u); // lost again: a segment sent 20 ms after it already arrived
    EXPECT_EQ(stream->statistics().timeouts, 0);
}

TEST_F(ReliableStreamTimers, OneTimerAndEarlierDeadlinesWin) {
    open();
    runTo(1 * sec);
    receive(peer(0, 0, Bytes(10, 1)));
    EXPECT_EQ(stream->senderState().timerDeadline, epoch + 1 * sec + 25 * ms);
    // The acknowledgement deadline disappears, but the timer stays armed for it. Waking at 25 ms
    // then sends nothing and only re-arms for the data's timeout at 2 s.
    stream->write(Bytes(10, 1)); // carries the acknowledgement; the data needs a later timeout
    EXPECT_EQ(stream->senderState().delayedAckDeadline, std::nullopt);
    EXPECT_EQ(stream->senderState().timerDeadline, epoch + 1 * sec + 25 * ms); // not pushed back
    runTo(1 * sec + 25 * ms);
    EXPECT_EQ(stream->senderState().timerDeadline, epoch + 2 * sec); // re-armed at the retransmission timeout
}

TEST_F(ReliableStreamTimers, AbortSendsOneResetAndFailsPendingWrites) {
    ReliableStream::Configuration cfg;
    cfg.receiveBufferSize = 1000;
    open(cfg);
    std::optional<ReliableStreamError> result;
    // Only 1,000 of the 5,000 bytes fit the peer window, so the write is still pending when the
    // stream is aborted.
    stream->write(Bytes(5000, 1), [&](auto error) { result = error; });
    const std::size_t mark = sent.size();
    stream->abort();
    stream->abort();
    ASSERT_EQ(sentSince(mark), 1u);
    EXPECT_EQ(last().flags, Flags::rst());
    EXPECT_EQ(result, ReliableStreamError::aborted);
    EXPECT_EQ(events.back().event, Event(ReliableStream::Closed{ReliableStreamError::aborted}));
    // After the close, finish() and incoming data have no effect: nothing is sent and nothing
    // becomes readable.
    stream->finish();
    receive(peer(0, 0, Bytes(5, 1)));
    EXPECT_EQ(sentSince(mark), 1u);
    EXPECT_EQ(stream->readableCount(), 0u);
}

TEST_F(ReliableStreamTimers, OrderlyCloseStillAnswersARepeatedFinForAGiveUpPeriod) {
    open();
    stream->write(Bytes(100, 1));
    stream->finish();
    // 101 acknowledges the 100 bytes and the FIN, which finishes our direction; the peer's FIN at
    // 10 finishes the other and closes the stream without an error.
    receive(peer(0, 101, Bytes(10, 2)));
    receive(peer(10, 101, {}, Flags::fin()));
    ASSERT_TRUE(stream->isClosed());
    EXPECT_EQ(stream->closeError(), std::nullopt);
    EXPECT_EQ(events.back().event, Event(ReliableStream::Closed{std::nullopt}));
    EXPECT_EQ(stream->read(100), Bytes(10, 2));
    EXPECT_TRUE(stream->isAtEnd());

    // Our acknowledgement of the peer's FIN was lost: the peer repeats it.
    runTo(1 * sec);
    std::size_t mark = sent.size();
    receive(peer(10, 101, {}, Flags::fin()));
    ASSERT_EQ(sentSince(mark), 1u);
    // Ten data bytes plus the FIN.
    EXPECT_EQ(last().ack, 11u);
    receive(peer(0, 101, Bytes(10, 2))); // a repeated data segment too
    EXPECT_EQ(sentSince(mark), 2u);
    receive(peer(10, 101)); // a plain acknowledgement needs no answer
    EXPECT_EQ(sentSince(mark), 2u);
    // The close happened at time 0, so the 15 s period is over and even a repeated FIN gets no
    // answer.
    runTo(15 * sec);
    receive(peer(10, 101, {}, Flags::fin()));
    EXPECT_EQ(sentSince(mark), 2u);
}

TEST_F(ReliableStreamTimers, MissingPeerFinEndsTheStreamCleanlyAfterTheGiveUpPeriod) {
    open();
    stream->finish();
    EXPECT_EQ(last().flags, Flags::fin());
    runTo(500 * ms);
    receive(peer(0, 1));
    // Acknowledgements at 4, 8 and 12 s keep the keepalive limit from ending the stream with
    // timedOut first.
    for (Duration t = 4 * sec; t < 16 * sec; t += 4 * sec) { // the peer stays alive without a FIN
        runTo(t);
        receive(peer(0, 1));
    }
    runTo(16 * sec);
    // The 15 s count from the acknowledgement of our FIN at 500 ms, and the later acknowledgements
    // do not extend them.
    EXPECT_EQ(timeOf(ReliableStream::Closed{std::nullopt}), 15 * sec + 500 * ms);
}

TEST_F(ReliableStreamTimers, PeerStillSendingAfterOurFinIsNotCutOff) {
    open();
    stream->finish();
    receive(peer(0, 1));
    std::uint64_t offset = 0;
    // Data arrives once a second for 30 s, twice the give-up period, so the wait for the peer's
    // FIN must restart as data comes in. Reading along keeps the window open.
    for (Duration t = 1 * sec; t <= 30 * sec; t += 1 * sec) {
        runTo(t);
        receive(peer(offset, 1, Bytes(100, 3)));
        offset += 100;
        stream->read(1000);
    }
    EXPECT_FALSE(stream->isClosed());
    receive(peer(offset, 1, {}, Flags::fin()));
    EXPECT_EQ(stream->closeError(), std::nullopt);
    EXPECT_TRUE(stream->isClosed());
    EXPECT_TRUE(stream->isAtEnd());
}

TEST_F(ReliableStreamTimers, ReleasedStreamLeavesNoLiveTimer) {
    open();
    stream->write(Bytes(100, 1));
    std::weak_ptr<ReliableStream> weak = stream;
    // Unacknowledged data has left a timer pending. If its callback owned the stream, dropping the
    // fixture's reference would not destroy it.
    stream.reset();
    EXPECT_TRUE(weak.expired());
    // 30 s is past the times at which a live stream would have reported lost viability and timed
    // out.
    clock.advance(std::chrono::seconds(30));
    EXPECT_TRUE(events.empty());
}
