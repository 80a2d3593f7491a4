// The receive path of ReliableStream: acknowledgements, the peer's window and SACK ranges against
// the scoreboard, arriving data into the reassembly buffer, the end of the peer's stream and the
// acknowledgement policy.

#include "Ombrel/remote/ReliableStream.hpp"

#include "Ombrel/remote/SequenceNumber.hpp"

#include <algorithm>

namespace ombrel {

// Works in a fixed order: liveness state, acknowledgement, data, our own acknowledgement, new
// sending, then events. Events are delivered last because handlers run synchronously and may call
// back into the stream, so they must find its state settled.
void ReliableStream::receive(const StreamSegment& segment) {
    if (isClosed_) {
        answerAfterClose(segment);
        return;
    }
    const auto& cfg = configuration_;
    const bool isRst = segment.flags.contains(StreamSegment::Flags::rst());
    const bool isFin = segment.flags.contains(StreamSegment::Flags::fin());
    const bool isKeepalive = segment.flags.contains(StreamSegment::Flags::keepalive());
    const std::uint64_t windowEnd = readable_.startOffset() + static_cast<std::uint64_t>(cfg.receiveBufferSize);
    const std::uint64_t offset = SequenceNumber::unwrap(segment.seq - cfg.initialReceiveSequence, rcvNxt_);
    // A reset outside the receive window is dropped before it touches any state. The extra 1 is
    // for the FIN, which takes one position: after a full buffer of unread data and a FIN, rcvNxt_
    // itself is windowEnd + 1.
    if (isRst && !(rcvNxt_ <= offset && offset <= windowEnd + 1)) return;

    const TimePoint now = scheduler_->now();
    lastReceive_ = now;
    peerTimestamp_ = segment.timestamp;
    peerTimestampAt_ = now;
    keepaliveProbes_ = 0;
    persistBackoff_ = std::max(cfg.minRTO, roundTrip_.retransmissionTimeout());

    std::vector<Event> events;
    if (!isViable_) {
        isViable_ = true;
        events.push_back(ViabilityChanged{true});
    }
    if (isRst) {
        deliver(events);
        close(ReliableStreamError::reset);
        return;
    }

    processAck(segment, now);

    Arrival arrival;
    if (isFin || !segment.payload.empty()) {
        arrival = acceptData(segment, offset, now);
    } else {
        arrival.ackDue = isKeepalive; // a probe is answered at once
    }
    if (arrival.finReached || arrival.ackDue) {
        sendPureAck();
    } else {
        acknowledgeLater(now);
    }
    transmit();
    if (arrival.appended || arrival.finReached) events.push_back(Readable{});

    deliver(events);
    // Checked again after delivery because a handler may already have closed the stream. An
    // orderly close needs both our FIN acknowledged and the peer's received.
    if (!isClosed_ && finAckedAt_ && remoteFinReceived_) close(std::nullopt);
    reschedule();
}

// Trims the segment to the bytes between rcvNxt_ and the window's end, then appends or stores
// them. With rcvNxt_ at 1500, a segment at 1000 holding 1200 bytes ends at 2200: its first 500
// bytes are skipped and 700 kept.
ReliableStream::Arrival ReliableStream::acceptData(const StreamSegment& segment, std::uint64_t offset,
                                                   TimePoint now) {
    const bool isFin = segment.flags.contains(StreamSegment::Flags::fin());
    const bool ackNow = isFin || segment.flags.contains(StreamSegment::Flags::keepalive());
    const std::uint64_t windowEnd =
        readable_.startOffset() + static_cast<std::uint64_t>(configuration_.receiveBufferSize);

    // Nothing beyond the peer's FIN belongs to the stream.
    std::span<const std::uint8_t> data(segment.payload);
    if (remoteFinOffset_) {
        if (offset >= *remoteFinOffset_) {
            data = {};
        } else if (offset + data.size() > *remoteFinOffset_) {
            data = data.first(static_cast<std::size_t>(*remoteFinOffset_ - offset));
        }
    }
    const std::uint64_t end = offset + data.size();
    // The first FIN that ends inside the window fixes the end of the stream; a later FIN at
    // another offset cannot move it. Out-of-order bytes held past that end are dropped so that
    // they cannot become readable.
    if (isFin && !remoteFinOffset_ && rcvNxt_ <= end && end <= windowEnd) {
        remoteFinOffset_ = end;
        reassembly_.dropFrom(end);
    }

    Arrival arrival;
    const std::uint64_t lower = std::max(offset, rcvNxt_);
    const std::uint64_t upper = std::min(end, windowEnd);
    if (data.empty()) {
        arrival.ackDue = ackNow;
    } else if (lower >= upper) {
        arrival.ackDue = true; // old, or beyond the window
    } else {
        auto kept = data.subspan(static_cast<std::size_t>(lower - offset), static_cast<std::size_t>(upper - lower));
        lastDataArrival_ = now;
        if (lower == rcvNxt_) {
            // Copied into storage of its own, so no receive buffer is ever pinned.
            readable_.append(Bytes(kept.begin(), kept.end()));
            // Must be read before draining empties the buffer. Held out-of-order bytes mean the
            // peer may be repairing a loss, so it hears of the progress at once.
            const bool filledHole = !reassembly_.isEmpty();
            rcvNxt_ = reassembly_.drainInto(rcvNxt_ + kept.size(), readable_);
            ++segmentsSinceAck_;
            arrival.ackDue = filledHole || ackNow;
            arrival.appended = true;
        } else {
            reassembly_.insert(lower, kept);
            arrival.ackDue = true;
        }
    }

    // The FIN counts only once all bytes before it have arrived, perhaps on a later segment than
    // the one that carried it. With a FIN at 500, rcvNxt_ becomes 501, which acknowledges the FIN
    // too.
    if (remoteFinOffset_ && !remoteFinReceived_ && *remoteFinOffset_ == rcvNxt_) {
        remoteFinReceived_ = true;
        rcvNxt_ += 1;
        arrival.finReached = true;
    }
    return arrival;
}

void ReliableStream::acknowledgeLater(TimePoint now) {
    // Every second segment is acknowledged at once, a lone one after the delayed-ack wait.
    if (segmentsSinceAck_ > 1) {
        sendPureAck();
    } else if (segmentsSinceAck_ == 1 && !delayedAckDeadline_) {
        delayedAckDeadline_ = now + configuration_.delayedAckTimeout;
    }
}

void ReliableStream::answerAfterClose(const StreamSegment& segment) {
    // A peer whose final acknowledgement was lost repeats its FIN (or its last data); answering
    // lets it close cleanly instead of timing out after all its data arrived.
    if (!answerFinUntil_ || scheduler_->now() >= *answerFinUntil_) return;
    if (segment.flags.contains(StreamSegment::Flags::rst())) return;
    // Bare acknowledgements get no answer, or two closed ends could acknowledge each other without
    // end.
    if (!segment.flags.contains(StreamSegment::Flags::fin()) && segment.payload.empty()) return;
    sendPureAck();
}

void ReliableStream::processAck(const StreamSegment& segment, TimePoint now) {
    const auto& cfg = configuration_;
    const std::uint64_t ack = SequenceNumber::unwrap(segment.ack - cfg.initialSendSequence, sndUna_);
    if (ack > sndNxt_) return; // acknowledges bytes never sent

    const std::uint64_t right = ack + segment.window;
    const std::uint64_t previousRight = peerWindowRight_;
    // The right edge only moves forward, so a late, reordered segment cannot shrink it: once ack
    // 1000 with window 5000 has given 6000, an old ack 800 with the same window gives 5800 and
    // changes nothing.
    peerWindowRight_ = std::max(previousRight, right);

    bool advanced = false;
    if (ack > sndUna_) {
        const std::uint64_t acked = ack - sndUna_;
        // judgeRecovery() needs the sacked count and sndUna_ as they were before this
        // acknowledgement, so the count is read before the scoreboard changes and sndUna_ moves
        // only afterwards.
        const std::int64_t sackedBefore = scoreboard_.sackedSegments();
        scoreboard_.acknowledge(ack);
        if (congestion_.judgeRecovery(sndUna_, ack, segment.timestampEcho, sackedBefore)) scoreboard_.restoreLost();
        sndUna_ = ack;
        std::uint64_t release = ack;
        // A partly acknowledged segment needs all its bytes if it is resent. When the oldest entry
        // left starts at 1200 and ack is 1800, the queue is released only up to 1200.
        if (!scoreboard_.isEmpty()) release = std::min(release, scoreboard_.front().start);
        sendQueue_.discard(release);
        if (finSent_ && ack > *finOffset_ && !finAckedAt_) finAckedAt_ = now;
        lastAckProgress_ = now;
        congestion_.onAcknowledged(ack, acked);
        probeSent_ = false;
        if (hasOutstanding()) {
            rtoDeadline_ = now + roundTrip_.retransmissionTimeout();
        } else {
            rtoDeadline_.reset();
        }
        probeDeadline_.reset();
        advanced = true;
    } else if (ack == sndUna_ && hasOutstanding()) {
        const bool flagged = segment.flags.contains(StreamSegment::Flags::fin()) ||
                             segment.flags.contains(StreamSegment::Flags::keepalive());
        // Data, a FIN, a probe or a larger window explains a repeated ack number without any loss.
        // onDuplicateAck() stands last so that it is not called for those.
        if (segment.payload.empty() && !flagged && right <= previousRight && congestion_.onDuplicateAck()) {
            enterFastRecovery(now);
        }
    }

    const bool changed = processSack(segment.sackRanges);
    const bool progress = changed || advanced;
    if (progress && segment.timestampEcho != 0) {
        // Unsigned subtraction survives the wrap of the 32-bit tick counter: now 704 with echo
        // 4294967000 gives 1000 microseconds. An echo slightly ahead of now wraps to a huge value,
        // which the giveUpAfter limit discards.
        const std::uint32_t elapsed = wireTimestamp(now) - segment.timestampEcho;
        const Duration sample = TimestampTick(elapsed);
        if (sample < cfg.giveUpAfter) roundTrip_.addSample(sample);
    }
    detectLosses(progress, now);
}

bool ReliableStream::processSack(const std::vector<StreamSegment::SackRange>& ranges) {
    bool changed = false;
    const auto base = configuration_.initialSendSequence;
    for (const auto& range : ranges) {
        std::uint64_t start = SequenceNumber::unwrap(range.start - base, sndUna_);
        std::uint64_t end = SequenceNumber::unwrap(range.end - base, sndUna_);
        // A range that is empty, reversed, or reaches outside the outstanding bytes is skipped
        // whole, not trimmed.
        if (!(sndUna_ <= start && start < end && end <= sndNxt_)) continue;
        if (scoreboard_.sack(start, end)) changed = true;
    }
    return changed;
}

std::vector<StreamSegment::SackRange> ReliableStream::sackRangesToSend() const {
    std::vector<StreamSegment::SackRange> result;
    const auto base = configuration_.initialReceiveSequence;
    for (const auto& range : reassembly_.rangesToReport(StreamSegment::maxSackRanges)) {
        result.push_back(StreamSegment::SackRange{static_cast<std::uint32_t>(base + range.lower),
                                                  static_cast<std::uint32_t>(base + range.upper)});
    }
    return result;
}

} // namespace ombrel
