#include "Ombrel/remote/ReliableStream.hpp"

#include "Ombrel/remote/Precondition.hpp"

#include <algorithm>

namespace ombrel {

std::shared_ptr<ReliableStream> ReliableStream::create(Configuration configuration,
                                                       std::shared_ptr<StreamScheduler> scheduler, Output output) {
    std::shared_ptr<ReliableStream> stream(
        new ReliableStream(std::move(configuration), std::move(scheduler), std::move(output)));
    stream->reschedule();
    return stream;
}

ReliableStream::ReliableStream(Configuration configuration, std::shared_ptr<StreamScheduler> scheduler, Output output)
    : configuration_(std::move(configuration)), scheduler_(std::move(scheduler)), output_(std::move(output)) {
    precondition(scheduler_ != nullptr && output_ != nullptr, "a reliable stream needs a scheduler and an output");
    precondition(configuration_.maxSegmentPayload >= 1 &&
                     configuration_.maxSegmentPayload <= static_cast<int>(StreamSegment::maxPayload),
                 "maxSegmentPayload lies in 1...1200");
    precondition(configuration_.receiveBufferSize >= 0, "receiveBufferSize is not negative");
    precondition(configuration_.initialWindowSegments >= 1 &&
                     configuration_.initialWindowSegments <=
                         std::numeric_limits<std::int64_t>::max() / configuration_.maxSegmentPayload,
                 "the initial window is representable");
    std::uint64_t now = scheduler_->now();
    congestionWindow_ = mss() * configuration_.initialWindowSegments;
    peerWindowRight_ = static_cast<std::uint64_t>(configuration_.receiveBufferSize);
    retransmissionTimeout_ = configuration_.initialRTO;
    persistBackoff_ = configuration_.initialRTO;
    lastAckProgress_ = now;
    lastAdvertisedWindow_ = configuration_.receiveBufferSize;
    lastReceive_ = now;
    lastDataArrival_ = now;
}

ReliableStream::~ReliableStream() {
    if (timer_) timer_->cancel();
}

void ReliableStream::deliver(std::vector<Event>& events) {
    for (auto& event : events) {
        if (!eventHandler_) return;
        // Once the stream closed inside a handler, its closed event was the last one.
        if (isClosed_ && !std::holds_alternative<Closed>(event)) return;
        auto handler = eventHandler_; // a handler may replace itself
        handler(event);
    }
}

void ReliableStream::write(Bytes bytes, WriteCompletion completion) {
    if (isClosed_ || finOffset_) {
        if (completion) completion(closeError_.value_or(ReliableStreamError::closed));
        return;
    }
    if (bytes.empty()) {
        if (completion) completion(std::nullopt);
        return;
    }
    sendQueue_.append(std::move(bytes));
    writes_.push_back(PendingWrite{sendQueue_.endOffset(), scheduler_->now(), std::move(completion)});
    transmit();
    reschedule();
}

void ReliableStream::finish() {
    if (isClosed_ || finOffset_) return;
    finOffset_ = sendQueue_.endOffset();
    transmit();
    if (!isClosed_ && remoteFinReceived_ && finAckedAt_) close(std::nullopt);
    reschedule();
}

std::optional<Bytes> ReliableStream::read(std::int64_t maximumLength) {
    if (readable_.isEmpty() || maximumLength <= 0) return std::nullopt;
    std::uint64_t count = std::min<std::uint64_t>(readable_.size(), static_cast<std::uint64_t>(maximumLength));
    std::uint64_t from = readable_.startOffset();
    Bytes bytes = readable_.read(from, from + count);
    readable_.discard(from + count);
    if (!isClosed_) {
        const std::int64_t buffer = configuration_.receiveBufferSize;
        std::int64_t held = static_cast<std::int64_t>(rcvNxt_ - readable_.startOffset());
        std::int64_t open = std::max<std::int64_t>(0, buffer - held);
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
    for (std::size_t i = segmentsHead_; i < segments_.size(); ++i) {
        if (segments_[i].sacked) continue;
        if (!result.oldestUnacknowledgedSend || segments_[i].sentAt < *result.oldestUnacknowledgedSend) {
            result.oldestUnacknowledgedSend = segments_[i].sentAt;
        }
    }
    return result;
}

void ReliableStream::abort() {
    if (isClosed_) return;
    sendSegment(StreamSegment::Flags::rst(), sndNxt_);
    close(ReliableStreamError::aborted);
}

ReliableStream::Statistics ReliableStream::statistics() const {
    return Statistics{retransmittedSegments_, timeouts_,      fastRecoveries_,
                      spuriousRecoveries_,    tailLossProbes_, outOfOrderBytes_};
}

ReliableStream::SenderState ReliableStream::senderState() const {
    return SenderState{sndUna_,
                       sndNxt_,
                       peerWindowRight_,
                       pipe_,
                       congestionWindow_,
                       slowStartThreshold_,
                       cwndLimited_,
                       inRecovery_,
                       reorderingThreshold_,
                       smoothedRTT_,
                       retransmissionTimeout_,
                       rtoDeadline_,
                       probeDeadline_,
                       persistDeadline_,
                       delayedAckDeadline_,
                       timerDeadline_,
                       outstandingCount(),
                       rcvNxt_,
                       outOfOrderRanges_.size()};
}

std::optional<std::string> ReliableStream::invariantViolation() const {
    auto fail = [](const char* what) { return std::optional<std::string>(what); };
    if (sndUna_ > sndNxt_) return fail("sndUna beyond sndNxt");
    if (sndNxt_ > sendQueue_.endOffset() + 1) return fail("sndNxt beyond the send queue and FIN");
    std::uint64_t expectedReadableEnd = rcvNxt_ - (remoteFinReceived_ ? 1 : 0);
    if (readable_.endOffset() != expectedReadableEnd) return fail("readable bytes do not end at rcvNxt");
    if (isClosed_) {
        if (timer_) return fail("a closed stream keeps a timer");
        if (writesHead_ != writes_.size() || segmentsHead_ != segments_.size()) return fail("closed with pending work");
        return std::nullopt;
    }
    if (sendQueue_.startOffset() > sndUna_) return fail("send queue released unacknowledged bytes");

    // Scoreboard.
    std::int64_t pipe = 0, sackedBytes = 0, sackedSegments = 0;
    if (segmentsHead_ == segments_.size()) {
        if (sndUna_ != sndNxt_) return fail("outstanding offsets without segments");
    } else {
        const auto& first = segments_[segmentsHead_];
        if (first.start > sndUna_ || first.end() <= sndUna_) return fail("first segment does not hold sndUna");
        if (segments_.back().end() != sndNxt_) return fail("last segment does not end at sndNxt");
    }
    for (std::size_t i = segmentsHead_; i < segments_.size(); ++i) {
        const auto& s = segments_[i];
        if (i > segmentsHead_ && segments_[i - 1].end() != s.start) return fail("scoreboard is not contiguous");
        if (s.fin && (!finOffset_ || s.start != *finOffset_ || s.length != 0)) return fail("misplaced FIN segment");
        if (s.length > 0 && (s.start < sendQueue_.startOffset() ||
                             s.start + static_cast<std::uint64_t>(s.length) > sendQueue_.endOffset())) {
            return fail("segment bytes left the send queue");
        }
        if (s.length > mss()) return fail("segment above the MSS");
        if (s.sacked && s.lost) return fail("segment both sacked and lost");
        if ((s.sacked || s.lost) && s.inPipe) return fail("sacked or lost segment in the pipe");
        if (s.inPipe) pipe += s.weight();
        if (s.sacked) {
            sackedBytes += s.length;
            ++sackedSegments;
        }
    }
    if (pipe != pipe_) return fail("pipe does not match the scoreboard");
    if (sackedBytes != sackedBytes_ || sackedSegments != sackedSegments_) return fail("sacked counts drifted");
    for (std::size_t i = lostHead_; i + 1 < lostStarts_.size(); ++i) {
        if (lostStarts_[i] >= lostStarts_[i + 1]) return fail("lost starts not sorted");
    }
    for (std::size_t i = segmentsHead_; i < segments_.size(); ++i) {
        const auto& s = segments_[i];
        if (s.lost && !s.inPipe &&
            !std::binary_search(lostStarts_.begin() + static_cast<std::ptrdiff_t>(lostHead_), lostStarts_.end(),
                                s.start)) {
            return fail("lost segment not queued for retransmission");
        }
    }
    for (std::size_t i = writesHead_; i < writes_.size(); ++i) {
        if (i > writesHead_ && writes_[i - 1].end > writes_[i].end) return fail("write completions out of order");
        if (writes_[i].end > sendQueue_.endOffset()) return fail("write beyond the send queue");
    }
    if (congestionWindow_ < mss()) return fail("congestion window below one segment");
    if (finSent_ != (finOffset_ && sndNxt_ > *finOffset_)) return fail("FIN bookkeeping drifted");

    // Reassembly.
    std::int64_t pieceBytes = 0;
    for (std::size_t i = 0; i < outOfOrder_.size(); ++i) {
        const auto& p = outOfOrder_[i];
        if (p.data.empty() || p.start <= rcvNxt_) return fail("out-of-order piece at or below rcvNxt");
        if (i > 0 && outOfOrder_[i - 1].end() > p.start) return fail("out-of-order pieces overlap");
        pieceBytes += static_cast<std::int64_t>(p.data.size());
    }
    std::int64_t rangeBytes = 0;
    for (std::size_t i = 0; i < outOfOrderRanges_.size(); ++i) {
        const auto& r = outOfOrderRanges_[i];
        if (r.lower >= r.upper || r.lower <= rcvNxt_) return fail("bad out-of-order range");
        if (i > 0 && outOfOrderRanges_[i - 1].upper >= r.lower) return fail("ranges overlap or touch");
        rangeBytes += static_cast<std::int64_t>(r.upper - r.lower);
    }
    if (pieceBytes != outOfOrderBytes_ || rangeBytes != outOfOrderBytes_) return fail("out-of-order bytes drifted");
    if (outOfOrderRanges_.size() > 256 || outOfOrder_.size() > 1024) return fail("reassembly limits exceeded");

    // The one timer never waits past the earliest deadline.
    if (!timer_ || !timerDeadline_) return fail("an open stream has no timer");
    if (*timerDeadline_ > nextDeadline()) return fail("the timer is armed after the earliest deadline");
    return std::nullopt;
}

} // namespace ombrel
