#pragma once

#include "Ombrel/remote/ByteQueue.hpp"
#include "Ombrel/remote/ReliableStreamError.hpp"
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
// Inside, stream positions are 64-bit offsets; on the wire, 32-bit sequence numbers. Sending keeps
// a scoreboard of sent segments with selective acknowledgements, limited by a congestion window
// counted against the bytes in the network (the pipe) and by the peer's advertised window; slow
// start and congestion avoidance by byte counting; fast recovery on duplicate acknowledgements or
// SACK evidence; timestamp round-trip times with the undoing of spurious recoveries; a backed-off
// retransmission timeout; a tail-loss probe; persist probes, keepalives and a give-up timer.
class ReliableStream : public std::enable_shared_from_this<ReliableStream> {
public:
    static constexpr std::uint64_t millisecond = 1'000'000;
    static constexpr std::uint64_t second = 1'000 * millisecond;

    // Durations are nanoseconds of the scheduler's clock.
    struct Configuration {
        int maxSegmentPayload = 1200;     // 1...1200
        std::int64_t receiveBufferSize = 1'048'576;
        int initialWindowSegments = 10;
        std::uint64_t initialRTO = 1 * second;
        std::uint64_t minRTO = 200 * millisecond;
        std::uint64_t maxRTO = 5 * second;
        std::uint64_t delayedAckTimeout = 25 * millisecond;
        std::uint64_t giveUpAfter = 15 * second;
        std::uint64_t keepaliveIdle = 5 * second;
        std::uint64_t keepaliveInterval = 2 * second;
        int keepaliveCount = 4;
        std::uint64_t nonViableAfter = 6 * second;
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
        std::optional<std::uint64_t> smoothedRTT;
        std::uint64_t retransmissionTimeout;
        std::optional<std::uint64_t> rtoDeadline, probeDeadline, persistDeadline, delayedAckDeadline;
        std::optional<std::uint64_t> timerDeadline;
        std::size_t outstandingSegments;
        std::uint64_t rcvNxt;
        std::size_t outOfOrderRanges;
    };
    SenderState senderState() const;

    // Checks every invariant of the bookkeeping; a description of the first broken one, if any.
    std::optional<std::string> invariantViolation() const;

private:
    struct SentSegment {
        std::uint64_t start = 0;
        std::int64_t length = 0; // 0 for the FIN
        bool fin = false;
        std::uint64_t sentAt = 0;
        bool retransmitted = false;
        bool sacked = false;
        bool lost = false;
        bool inPipe = false;

        std::uint64_t end() const { return start + static_cast<std::uint64_t>(length) + (fin ? 1 : 0); }
        std::int64_t weight() const { return length > 0 ? length : 1; }
    };
    struct PendingWrite {
        std::uint64_t end = 0;
        std::uint64_t queuedAt = 0;
        WriteCompletion completion;
    };
    struct Piece {
        std::uint64_t start = 0;
        Bytes data;
        std::uint64_t end() const { return start + data.size(); }
    };
    struct Range {
        std::uint64_t lower = 0;
        std::uint64_t upper = 0; // exclusive
    };
    struct UndoWindow {
        std::int64_t congestion = 0;
        std::int64_t threshold = 0;
    };

    ReliableStream(Configuration configuration, std::shared_ptr<StreamScheduler> scheduler, Output output);

    std::int64_t mss() const { return configuration_.maxSegmentPayload; }
    bool hasOutstanding() const { return sndUna_ < sndNxt_; }
    std::size_t outstandingCount() const { return segments_.size() - segmentsHead_; }
    void deliver(std::vector<Event>& events);

    // Sending (ReliableStreamSend.cpp).
    void transmit();
    void transmitSegment(std::size_t index, bool retransmission, std::uint64_t now);
    void sendPureAck();
    void completeWrites();
    void growWindow(std::uint64_t acked);

    // Receiving (ReliableStreamReceive.cpp).
    void processAck(const StreamSegment& segment, std::uint64_t now);
    bool processSack(const std::vector<StreamSegment::SackRange>& ranges);
    void insertOutOfOrder(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void drainOutOfOrder();
    // Forgets out-of-order bytes at or past `offset`: nothing beyond the peer's FIN belongs to the stream.
    void dropOutOfOrderFrom(std::uint64_t offset);
    std::vector<StreamSegment::SackRange> sackRangesToSend() const;
    void answerAfterClose(const StreamSegment& segment);

    // Loss recovery, timers and closing (ReliableStreamRecovery.cpp).
    void detectLosses(bool progress, std::uint64_t now);
    void enterFastRecovery(std::uint64_t now);
    void recoveryScan();
    void markLost(std::size_t index);
    std::optional<std::size_t> nextLostSegment();
    void detectLostRetransmissions();
    void undoTest(std::uint64_t ack, std::uint32_t echo, std::int64_t sackedBefore);
    void undoRecovery(std::int64_t sackedBefore);
    void updateRTT(std::uint64_t sample);
    void handleRetransmissionTimeout(std::uint64_t now);
    void armTailLossProbe(std::uint64_t now);
    void sendTailLossProbe(std::uint64_t now);
    void sendPersistProbe(std::uint64_t now);
    std::uint64_t nextDeadline() const;
    void timerFired();
    void close(std::optional<ReliableStreamError> error);
    std::size_t firstSegmentIndex(std::uint64_t offset) const;
    std::optional<std::size_t> segmentIndex(std::uint64_t start) const;
    bool answerExpected() const;
    std::uint64_t peerFinDeadline() const;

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
    std::optional<std::uint64_t> finAckedAt_;
    std::vector<SentSegment> segments_;
    std::size_t segmentsHead_ = 0;
    std::vector<std::uint64_t> lostStarts_;
    std::size_t lostHead_ = 0;
    std::int64_t pipe_ = 0;
    std::int64_t congestionWindow_ = 0;
    std::int64_t slowStartThreshold_ = std::numeric_limits<std::int64_t>::max();
    bool cwndLimited_ = false;
    std::uint64_t peerWindowRight_ = 0;
    int duplicateAcks_ = 0;
    bool inRecovery_ = false;
    std::uint64_t recoveryPoint_ = 0;
    std::uint64_t recoveryStartedAt_ = 0;
    std::uint64_t lossScanOffset_ = 0;
    std::uint64_t highestSacked_ = 0;
    std::int64_t sackedBytes_ = 0;
    std::int64_t sackedSegments_ = 0;
    std::uint64_t newestDeliveredSentAt_ = 0;
    std::vector<std::uint64_t> retransmissionsInFlight_;
    int reorderingThreshold_ = 3;
    std::optional<UndoWindow> undoWindow_;
    std::uint64_t undoSegmentStart_ = 0;
    std::optional<std::uint32_t> undoTimestamp_;
    std::int64_t spuriousRecoveries_ = 0;
    std::optional<std::uint64_t> smoothedRTT_;
    std::uint64_t rttVariance_ = 0;
    std::uint64_t retransmissionTimeout_ = 0;
    std::optional<std::uint64_t> rtoDeadline_;
    std::optional<std::uint64_t> probeDeadline_;
    bool probeSent_ = false;
    std::int64_t tailLossProbes_ = 0;
    std::optional<std::uint64_t> persistDeadline_;
    std::uint64_t persistBackoff_ = 0;
    std::uint64_t lastAckProgress_ = 0;
    std::int64_t retransmittedSegments_ = 0;
    std::int64_t timeouts_ = 0;
    std::int64_t fastRecoveries_ = 0;

    // Receive side.
    ByteQueue readable_;
    std::uint64_t rcvNxt_ = 0;
    std::vector<Piece> outOfOrder_;
    std::vector<Range> outOfOrderRanges_;
    std::int64_t outOfOrderBytes_ = 0;
    std::optional<std::uint64_t> latestSackStart_;
    std::optional<std::uint64_t> remoteFinOffset_;
    bool remoteFinReceived_ = false;
    int segmentsSinceAck_ = 0;
    std::optional<std::uint64_t> delayedAckDeadline_;
    std::int64_t lastAdvertisedWindow_ = 0;
    std::uint64_t lastReceive_ = 0;
    // When the peer's data last brought new bytes: the wait for its FIN counts from here too, so a
    // peer still sending after our FIN was acknowledged is not cut off.
    std::uint64_t lastDataArrival_ = 0;
    int keepaliveProbes_ = 0;
    std::uint64_t lastKeepaliveSent_ = 0;
    bool isViable_ = true;
    std::uint32_t peerTimestamp_ = 0;
    std::uint64_t peerTimestampAt_ = 0;

    // The one armed timer.
    std::optional<ScheduledTimer> timer_;
    std::optional<std::uint64_t> timerDeadline_;

    // After an orderly close the peer's repeated FIN is still acknowledged until then, so a peer
    // whose last acknowledgement was lost can close cleanly.
    std::optional<std::uint64_t> answerFinUntil_;
};

} // namespace ombrel
