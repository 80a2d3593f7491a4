#pragma once

#include "Ombrel/remote/ByteQueue.hpp"
#include "Ombrel/remote/CongestionController.hpp"
#include "Ombrel/remote/ReassemblyBuffer.hpp"
#include "Ombrel/remote/ReliableStreamError.hpp"
#include "Ombrel/remote/RoundTripEstimator.hpp"
#include "Ombrel/remote/SendScoreboard.hpp"
#include "Ombrel/remote/StreamActivity.hpp"
#include "Ombrel/remote/StreamScheduler.hpp"
#include "Ombrel/remote/StreamSegment.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrel {

// One reliable, ordered, flow- and congestion-controlled byte stream in each direction over an
// unreliable datagram path. A pure state machine: it never touches a socket or a clock. Its owner
// gives it a scheduler (time and timers) and an output that carries each segment to the path, and
// hands it every segment that arrives from the path. Everything runs on the scheduler's one serial
// queue; events and completions are called synchronously there.
//
// Inside, stream positions are 64-bit offsets; on the wire, 32-bit sequence numbers. The stream
// owns four parts, each with its own invariants: the sent-segment scoreboard (SendScoreboard), the
// congestion controller (CongestionController: window growth, fast recovery and its undoing), the
// round-trip estimator (RoundTripEstimator: the retransmission timeout) and the reassembly buffer
// (ReassemblyBuffer: out-of-order bytes and the SACK ranges they give). The stream itself keeps
// the offsets, the windows, the write completions, the acknowledgement policy and the one timer
// with its deadlines: retransmission timeout, tail-loss probe, persist probe, delayed
// acknowledgement, keepalives, viability and the give-up timer.
class ReliableStream : public std::enable_shared_from_this<ReliableStream> {
public:
    struct Configuration {
        int maxSegmentPayload = 1200;     // 1...1200
        std::int64_t receiveBufferSize = 1'048'576;
        int initialWindowSegments = 10;
        Duration initialRTO = std::chrono::seconds(1);
        Duration minRTO = std::chrono::milliseconds(200);
        Duration maxRTO = std::chrono::seconds(5);
        Duration delayedAckTimeout = std::chrono::milliseconds(25);
        Duration giveUpAfter = std::chrono::seconds(15);
        Duration keepaliveIdle = std::chrono::seconds(5);
        Duration keepaliveInterval = std::chrono::seconds(2);
        int keepaliveCount = 4;
        Duration nonViableAfter = std::chrono::seconds(6);
        std::uint32_t initialSendSequence = 0;
        std::uint32_t initialReceiveSequence = 0;
    };

    struct ViabilityChanged {
        bool isViable = true;
        friend bool operator==(const ViabilityChanged&, const ViabilityChanged&) = default;
    };
    // No error means an orderly close.
    struct Closed {
        std::optional<ReliableStreamError> error;
        friend bool operator==(const Closed&, const Closed&) = default;
    };
    // New in-order bytes, or the end of the peer's stream, can be read.
    struct Readable {
        friend bool operator==(const Readable&, const Readable&) = default;
    };
    using Event = std::variant<ViabilityChanged, Closed, Readable>;
    using EventHandler = std::function<void(const Event&)>;
    using Output = std::function<void(const StreamSegment&)>;
    using WriteCompletion = std::function<void(std::optional<ReliableStreamError>)>;

    // A configuration outside its bounds stops the process.
    static std::shared_ptr<ReliableStream> create(Configuration configuration,
                                                  std::shared_ptr<StreamScheduler> scheduler, Output output);
    ~ReliableStream();
    ReliableStream(const ReliableStream&) = delete;
    ReliableStream& operator=(const ReliableStream&) = delete;

    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
    const Configuration& configuration() const { return configuration_; }
    bool isClosed() const { return isClosed_; }
    std::optional<ReliableStreamError> closeError() const { return closeError_; }

    // Queues bytes for sending. The completion runs with no error once every byte of the write has
    // gone to the path at least once and no more than a receive buffer's worth of later bytes waits
    // unsent; with the close error when the stream closes first. It may run inside this call.
    void write(Bytes bytes, WriteCompletion completion = {});
    // Ends our side of the stream once everything written has been sent.
    void finish();
    // Up to `maximumLength` received bytes, or nothing when none wait. Works after closing too.
    std::optional<Bytes> read(std::int64_t maximumLength);
    std::uint64_t readableCount() const { return readable_.size(); }
    bool isAtEnd() const { return remoteFinReceived_ && readable_.isEmpty(); }
    StreamActivity activity() const;

    // Processes one segment that arrived from the path.
    void receive(const StreamSegment& segment);
    // Sends a reset and closes with `aborted`.
    void abort();

    // For the owner: a segment at `offset` (a path probe uses the keepalive flag at the next send
    // offset), and the re-arming of the timer after it.
    void sendSegment(StreamSegment::Flags flags, std::uint64_t offset, Bytes payload = {});
    void reschedule();
    std::uint64_t nextSendOffset() const { return sndNxt_; }

    // Counters kept for diagnostics and tests; never read for decisions.
    struct Statistics {
        std::int64_t retransmittedSegments = 0;
        std::int64_t timeouts = 0;
        std::int64_t fastRecoveries = 0;
        std::int64_t spuriousRecoveries = 0;
        std::int64_t tailLossProbes = 0;
        std::int64_t outOfOrderBytes = 0;
    };
    Statistics statistics() const;

    // A view of the sender's state, for tests and diagnostics.
    struct SenderState {
        std::uint64_t sndUna, sndNxt, peerWindowRight;
        std::int64_t pipe, congestionWindow, slowStartThreshold;
        bool cwndLimited, inRecovery;
        int reorderingThreshold;
        std::optional<Duration> smoothedRTT;
        Duration retransmissionTimeout;
        std::optional<TimePoint> rtoDeadline, probeDeadline, persistDeadline, delayedAckDeadline;
        std::optional<TimePoint> timerDeadline;
        std::size_t outstandingSegments;
        std::uint64_t rcvNxt;
        std::size_t outOfOrderRanges;
    };
    SenderState senderState() const;

    // Checks every invariant of the bookkeeping; a description of the first broken one, if any.
    std::optional<std::string> invariantViolation() const;

private:
    struct PendingWrite {
        std::uint64_t end = 0;
        TimePoint queuedAt;
        WriteCompletion completion;
    };
    // What one arriving segment did to the receive side.
    struct Arrival {
        bool appended = false;   // new in-order bytes became readable
        bool ackDue = false;     // the peer should hear from us now
        bool finReached = false; // the peer's stream ended here
    };

    // Wire timestamps count in these ticks, never 0, which means "no echo".
    using TimestampTick = std::chrono::microseconds;
    // An echo is sent only while it is this much fresher than the delayed-acknowledgement wait, so
    // the peer's round-trip sample is not inflated by our own idling.
    static constexpr Duration echoSlack = std::chrono::milliseconds(5);
    // Allowance beyond two round trips before a tail-loss probe, for the peer's scheduling.
    static constexpr Duration probeSlack = std::chrono::milliseconds(2);
    // The smallest window in which a later-sent delivered segment shows a retransmission lost.
    static constexpr Duration minimumReorderWindow = std::chrono::milliseconds(1);
    // Completed writes at the front of the list are dropped in bulk once this many pile up.
    static constexpr std::size_t writeCompactionThreshold = 64;

    ReliableStream(Configuration configuration, std::shared_ptr<StreamScheduler> scheduler, Output output);

    std::int64_t mss() const { return configuration_.maxSegmentPayload; }
    bool hasOutstanding() const { return sndUna_ < sndNxt_; }
    static std::uint32_t wireTimestamp(TimePoint now);
    void deliver(std::vector<Event>& events);

    // Sending (ReliableStreamSend.cpp).
    void transmit();
    void transmitSegment(std::size_t index, bool retransmission, TimePoint now);
    void sendNewSegment(std::int64_t length, bool fin, TimePoint now);
    std::int64_t nextSegmentLength() const;
    void sendPureAck();
    void completeWrites();

    // Receiving (ReliableStreamReceive.cpp).
    void processAck(const StreamSegment& segment, TimePoint now);
    bool processSack(const std::vector<StreamSegment::SackRange>& ranges);
    Arrival acceptData(const StreamSegment& segment, std::uint64_t offset, TimePoint now);
    void acknowledgeLater(TimePoint now);
    std::vector<StreamSegment::SackRange> sackRangesToSend() const;
    void answerAfterClose(const StreamSegment& segment);

    // Loss recovery, timers and closing (ReliableStreamRecovery.cpp).
    void detectLosses(bool progress, TimePoint now);
    void enterFastRecovery(TimePoint now);
    void recoveryScan();
    void handleRetransmissionTimeout(TimePoint now);
    void armTailLossProbe(TimePoint now);
    void sendTailLossProbe(TimePoint now);
    void sendPersistProbe(TimePoint now);
    TimePoint nextDeadline() const;
    void timerFired();
    void close(std::optional<ReliableStreamError> error);
    bool answerExpected() const;
    TimePoint peerFinDeadline() const;

    Configuration configuration_;
    EventHandler eventHandler_;
    std::shared_ptr<StreamScheduler> scheduler_;
    Output output_;
    bool isClosed_ = false;
    std::optional<ReliableStreamError> closeError_;

    // Send side.
    ByteQueue sendQueue_;
    std::vector<PendingWrite> writes_;
    std::size_t writesHead_ = 0;
    std::uint64_t sndUna_ = 0;
    std::uint64_t sndNxt_ = 0;
    std::optional<std::uint64_t> finOffset_;
    bool finSent_ = false;
    std::optional<TimePoint> finAckedAt_;
    SendScoreboard scoreboard_;
    CongestionController congestion_;
    RoundTripEstimator roundTrip_;
    std::uint64_t peerWindowRight_ = 0;
    TimePoint recoveryStartedAt_;
    std::uint64_t lossScanOffset_ = 0;
    std::optional<TimePoint> rtoDeadline_;
    std::optional<TimePoint> probeDeadline_;
    bool probeSent_ = false;
    std::int64_t tailLossProbes_ = 0;
    std::optional<TimePoint> persistDeadline_;
    Duration persistBackoff_{};
    TimePoint lastAckProgress_;
    std::int64_t retransmittedSegments_ = 0;
    std::int64_t timeouts_ = 0;

    // Receive side.
    ByteQueue readable_;
    std::uint64_t rcvNxt_ = 0;
    ReassemblyBuffer reassembly_;
    std::optional<std::uint64_t> remoteFinOffset_;
    bool remoteFinReceived_ = false;
    int segmentsSinceAck_ = 0;
    std::optional<TimePoint> delayedAckDeadline_;
    std::int64_t lastAdvertisedWindow_ = 0;
    TimePoint lastReceive_;
    // When the peer's data last brought new bytes: the wait for its FIN counts from here too, so a
    // peer still sending after our FIN was acknowledged is not cut off.
    TimePoint lastDataArrival_;
    int keepaliveProbes_ = 0;
    TimePoint lastKeepaliveSent_;
    bool isViable_ = true;
    std::uint32_t peerTimestamp_ = 0;
    TimePoint peerTimestampAt_;

    // The one armed timer.
    std::optional<ScheduledTimer> timer_;
    std::optional<TimePoint> timerDeadline_;

    // After an orderly close the peer's repeated FIN is still acknowledged until then, so a peer
    // whose last acknowledgement was lost can close cleanly.
    std::optional<TimePoint> answerFinUntil_;
};

} // namespace ombrel
