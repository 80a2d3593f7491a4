/*
 * Carries the calls a stream's owner makes: `write` and `finish` extend what is to be sent, `read`
 * takes bytes that arrived in order, and `abort` resets the connection. `write` and `finish` first
 * update the queue state, then call `transmit`, and call `reschedule` last so that the one timer
 * follows the new deadlines. Stream positions are 64-bit offsets in which the FIN takes one offset
 * after the last byte. `activity`, `statistics` and `senderState` only read state, and
 * `invariantViolation` checks how the parts fit together.
 */
#include "Ombrel/remote/ReliableStream.hpp"

#include "Ombrel/remote/Precondition.hpp"

#include <algorithm>

namespace ombrel {

std::shared_ptr<ReliableStream> ReliableStream::create(Configuration configuration,
                                                       std::shared_ptr<StreamScheduler> scheduler, Output output) {
    std::shared_ptr<ReliableStream> stream(
        new ReliableStream(std::move(configuration), std::move(scheduler), std::move(output)));
    // Arms the timer once a shared_ptr owns the stream; `invariantViolation` demands a timer for
    // as long as the stream is open.
    stream->reschedule();
    return stream;
}

ReliableStream::ReliableStream(Configuration configuration, std::shared_ptr<StreamScheduler> scheduler, Output output)
    : configuration_(std::move(configuration)),
      scheduler_(std::move(scheduler)),
      output_(std::move(output)),
      congestion_(configuration_.maxSegmentPayload,
                  static_cast<std::int64_t>(configuration_.maxSegmentPayload) * configuration_.initialWindowSegments),
      roundTrip_(configuration_.initialRTO, configuration_.minRTO, configuration_.maxRTO) {
    // The parameters have been moved from by now, so the checks read the members.
    precondition(scheduler_ != nullptr && output_ != nullptr, "a reliable stream needs a scheduler and an output");
    precondition(configuration_.maxSegmentPayload >= 1 &&
                     configuration_.maxSegmentPayload <= static_cast<int>(StreamSegment::maxPayload),
                 "maxSegmentPayload lies in 1...1200");
    precondition(configuration_.receiveBufferSize >= 0, "receiveBufferSize is not negative");
    precondition(configuration_.initialWindowSegments >= 1 &&
                     configuration_.initialWindowSegments <=
                         std::numeric_limits<std::int64_t>::max() / configuration_.maxSegmentPayload,
                 "the initial window is representable");
    TimePoint now = scheduler_->now();
    // Until the peer's window is known, its right edge is assumed to equal this side's own buffer
    // size.
    peerWindowRight_ = static_cast<std::uint64_t>(configuration_.receiveBufferSize);
    persistBackoff_ = configuration_.initialRTO;
    lastAckProgress_ = now;
    lastAdvertisedWindow_ = configuration_.receiveBufferSize;
    lastReceive_ = now;
    lastDataArrival_ = now;
}

ReliableStream::~ReliableStream() {
    if (timer_) timer_->cancel();
}

std::uint32_t ReliableStream::wireTimestamp(TimePoint now) {
    const auto ticks = std::chrono::duration_cast<TimestampTick>(now.time_since_epoch()).count();
    // The cast keeps the low 32 bits, so the value wraps. Zero is raised to 1 and is never
    // returned: 4294967296 ticks give 1, and so do 4294967297.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(ticks));
}

void ReliableStream::deliver(std::vector<Event>& events) {
    // The handler is looked up again for each event, since the previous call may have cleared it;
    // the remaining events are then dropped.
    for (auto& event : events) {
        if (!eventHandler_) return;
        // Once the stream closed inside a handler, its closed event was the last one.
        if (isClosed_ && !std::holds_alternative<Closed>(event)) return;
        auto handler = eventHandler_; // a handler may replace itself
        handler(event);
    }
}

void ReliableStream::write(Bytes bytes, WriteCompletion completion) {
    // Once `finish` has fixed the FIN's offset, no byte can be added behind it. The refusal
    // reaches the completion synchronously, with the error the stream closed with, if there is
    // one.
    if (isClosed_ || finOffset_) {
        if (completion) completion(closeError_.value_or(ReliableStreamError::closed));
        return;
    }
    // An empty write has no last byte to track, so it completes at once, even ahead of earlier
    // writes still pending.
    if (bytes.empty()) {
        if (completion) completion(std::nullopt);
        return;
    }
    sendQueue_.append(std::move(bytes));
    // Taken after the append, `endOffset` is the offset just past this write's last byte: 50 bytes
    // added to a queue ending at 100 give 150.
    writes_.push_back(PendingWrite{sendQueue_.endOffset(), scheduler_->now(), std::move(completion)});
    transmit();
    reschedule();
}

void ReliableStream::finish() {
    if (isClosed_ || finOffset_) return;
    // Set before `transmit` so that this call can already send the FIN. With the queue ending at
    // 100, the FIN takes offset 100, and `sndNxt_` is 101 once it is sent.
    finOffset_ = sendQueue_.endOffset();
    transmit();
    // Closing without error needs both the peer's FIN and the acknowledgement of ours. `isClosed_`
    // is tested again after `transmit` so that a closed stream is not closed twice.
    if (!isClosed_ && remoteFinReceived_ && finAckedAt_) close(std::nullopt);
    reschedule();
}

std::optional<Bytes> ReliableStream::read(std::int64_t maximumLength) {
    if (readable_.isEmpty() || maximumLength <= 0) return std::nullopt;
    std::uint64_t count = std::min<std::uint64_t>(readable_.size(), static_cast<std::uint64_t>(maximumLength));
    std::uint64_t from = readable_.startOffset();
    Bytes bytes = readable_.read(from, from + count);
    // Moves the start of the readable bytes forward, which is what opens the window computed
    // below.
    readable_.discard(from + count);
    if (!isClosed_) {
        const std::int64_t buffer = configuration_.receiveBufferSize;
        std::int64_t held = static_cast<std::int64_t>(rcvNxt_ - readable_.startOffset());
        std::int64_t open = std::max<std::int64_t>(0, buffer - held);
        // Announces the reopened window only after a large change. With a 65536-byte buffer, the
        // last advertised window must be below 16384 and at least 32768 bytes must now be free, so
        // a run of small reads does not send an acknowledgement each time.
        if (lastAdvertisedWindow_ < buffer / 4 && open >= buffer / 2) {
            sendPureAck();
            reschedule();
        }
    }
    return bytes;
}

StreamActivity ReliableStream::activity() const {
    StreamActivity result;
    result.lastReceive = lastReceive_;
    if (writesHead_ < writes_.size()) result.oldestUntransmittedWrite = writes_[writesHead_].queuedAt;
    for (std::size_t i = scoreboard_.firstIndex(); i < scoreboard_.endIndex(); ++i) {
        const auto& segment = scoreboard_[i];
        // The peer already holds a selectively acknowledged segment, so it says nothing about a
        // silent path.
        if (segment.sacked) continue;
        // Looks for the minimum and does not rely on send times rising with the offsets.
        if (!result.oldestUnacknowledgedSend || segment.sentAt < *result.oldestUnacknowledgedSend) {
            result.oldestUnacknowledgedSend = segment.sentAt;
        }
    }
    return result;
}

void ReliableStream::abort() {
    if (isClosed_) return;
    // The reset goes out at `sndNxt_` before `close`, while the stream still counts as open.
    sendSegment(StreamSegment::Flags::rst(), sndNxt_);
    close(ReliableStreamError::aborted);
}

ReliableStream::Statistics ReliableStream::statistics() const {
    // Filled by position, so the order must match the fields of `Statistics`; swapping two values
    // of the same type would still compile. The same holds for `SenderState` below.
    return Statistics{retransmittedSegments_,
                      timeouts_,
                      congestion_.fastRecoveries(),
                      congestion_.spuriousRecoveries(),
                      tailLossProbes_,
                      reassembly_.byteCount()};
}

ReliableStream::SenderState ReliableStream::senderState() const {
    return SenderState{sndUna_,
                       sndNxt_,
                       peerWindowRight_,
                       scoreboard_.pipe(),
                       congestion_.window(),
                       congestion_.slowStartThreshold(),
                       congestion_.isLimited(),
                       congestion_.inRecovery(),
                       congestion_.reorderingThreshold(),
                       roundTrip_.smoothed(),
                       roundTrip_.retransmissionTimeout(),
                       rtoDeadline_,
                       probeDeadline_,
                       persistDeadline_,
                       delayedAckDeadline_,
                       timerDeadline_,
                       scoreboard_.count(),
                       rcvNxt_,
                       reassembly_.rangeCount()};
}

std::optional<std::string> ReliableStream::invariantViolation() const {
    auto fail = [](const char* what) { return std::optional<std::string>(what); };
    if (sndUna_ > sndNxt_) return fail("sndUna beyond sndNxt");
    if (sndNxt_ > sendQueue_.endOffset() + 1) return fail("sndNxt beyond the send queue and FIN");
    // The peer's FIN advances `rcvNxt_` by one without adding a readable byte: with `rcvNxt_` at
    // 101 after a FIN, the readable bytes end at 100.
    std::uint64_t expectedReadableEnd = rcvNxt_ - (remoteFinReceived_ ? 1 : 0);
    if (readable_.endOffset() != expectedReadableEnd) return fail("readable bytes do not end at rcvNxt");
    if (isClosed_) {
        if (timer_) return fail("a closed stream keeps a timer");
        if (writesHead_ != writes_.size() || !scoreboard_.isEmpty()) return fail("closed with pending work");
        return std::nullopt;
    }
    // Bytes from `sndUna_` on may have to be sent again, so the queue must still hold them.
    if (sendQueue_.startOffset() > sndUna_) return fail("send queue released unacknowledged bytes");

    // The parts, each on its own, then how they sit against the stream's offsets.
    for (auto violation : {scoreboard_.invariantViolation(), congestion_.invariantViolation(),
                           roundTrip_.invariantViolation(), reassembly_.invariantViolation(rcvNxt_)}) {
        if (violation) return violation;
    }
    if (scoreboard_.isEmpty()) {
        if (sndUna_ != sndNxt_) return fail("outstanding offsets without segments");
    } else {
        const auto& first = scoreboard_.front();
        // An acknowledgement may end inside the first segment: for 100..<200, a `sndUna_` of 150
        // is valid, but at 200 the segment should be gone.
        if (first.start > sndUna_ || first.end() <= sndUna_) return fail("first segment does not hold sndUna");
        if (scoreboard_.back().end() != sndNxt_) return fail("last segment does not end at sndNxt");
    }
    for (std::size_t i = scoreboard_.firstIndex(); i < scoreboard_.endIndex(); ++i) {
        const auto& s = scoreboard_[i];
        if (s.fin && (!finOffset_ || s.start != *finOffset_ || s.length != 0)) return fail("misplaced FIN segment");
        if (s.length > 0 && (s.start < sendQueue_.startOffset() ||
                             s.start + static_cast<std::uint64_t>(s.length) > sendQueue_.endOffset())) {
            return fail("segment bytes left the send queue");
        }
        if (s.length > mss()) return fail("segment above the MSS");
    }
    for (std::size_t i = writesHead_; i < writes_.size(); ++i) {
        if (i > writesHead_ && writes_[i - 1].end > writes_[i].end) return fail("write completions out of order");
        if (writes_[i].end > sendQueue_.endOffset()) return fail("write beyond the send queue");
    }
    // `finSent_` must be true exactly when `sndNxt_` has passed the FIN's offset: for a FIN at
    // 100, false at 100 and true at 101.
    if (finSent_ != (finOffset_ && sndNxt_ > *finOffset_)) return fail("FIN bookkeeping drifted");

    // The one timer never waits past the earliest deadline.
    if (!timer_ || !timerDeadline_) return fail("an open stream has no timer");
    // Waking too early is tolerated; waking later would miss a deadline.
    if (*timerDeadline_ > nextDeadline()) return fail("the timer is armed after the earliest deadline");
    return std::nullopt;
}

} // namespace ombrel
