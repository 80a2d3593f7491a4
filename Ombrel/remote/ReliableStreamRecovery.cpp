// Loss recovery, the round-trip estimator, the one timer of ReliableStream and its deadlines, and
// closing.

#include "Ombrel/remote/ReliableStream.hpp"

#include "Ombrel/remote/SequenceNumber.hpp"

#include <algorithm>

namespace ombrel {

namespace {

constexpr std::size_t lostCompactionThreshold = 256;
constexpr int maxReorderingThreshold = 64;

} // namespace

std::size_t ReliableStream::firstSegmentIndex(std::uint64_t offset) const {
    auto it = std::lower_bound(segments_.begin() + static_cast<std::ptrdiff_t>(segmentsHead_), segments_.end(), offset,
                               [](const SentSegment& s, std::uint64_t v) { return s.start < v; });
    return static_cast<std::size_t>(it - segments_.begin());
}

std::optional<std::size_t> ReliableStream::segmentIndex(std::uint64_t start) const {
    std::size_t index = firstSegmentIndex(start);
    if (index < segments_.size() && segments_[index].start == start) return index;
    return std::nullopt;
}

void ReliableStream::detectLosses(bool progress, std::uint64_t now) {
    const std::size_t outstanding = outstandingCount();
    std::int64_t threshold = reorderingThreshold_;
    if (threshold >= static_cast<std::int64_t>(outstanding)) {
        // Early retransmit: short flights cannot produce enough evidence otherwise.
        threshold = outstanding >= 3 ? static_cast<std::int64_t>(outstanding) - 1 : 1;
    }
    if (!inRecovery_ && outstanding > 0 && sackedSegments_ >= threshold && !segments_[segmentsHead_].sacked) {
        enterFastRecovery(now);
    }
    if (inRecovery_) recoveryScan();
    if (progress) detectLostRetransmissions();
}

void ReliableStream::enterFastRecovery(std::uint64_t now) {
    // One reduction per window of data, also after a timeout.
    if (inRecovery_ || sndUna_ < recoveryPoint_ || segmentsHead_ == segments_.size()) return;
    undoWindow_ = UndoWindow{congestionWindow_, slowStartThreshold_};
    inRecovery_ = true;
    ++fastRecoveries_;
    recoveryPoint_ = sndNxt_;
    recoveryStartedAt_ = now;
    std::int64_t inFlight = static_cast<std::int64_t>(sndNxt_ - sndUna_);
    slowStartThreshold_ = congestionWindow_ = std::max<std::int64_t>(2 * mss(), inFlight / 2);
    lossScanOffset_ = sndUna_;
    undoSegmentStart_ = segments_[segmentsHead_].start;
    undoTimestamp_.reset();
    if (!segments_[segmentsHead_].sacked) markLost(segmentsHead_);
    recoveryScan();
}

void ReliableStream::recoveryScan() {
    for (std::size_t i = firstSegmentIndex(lossScanOffset_); i < segments_.size() && segments_[i].end() <= highestSacked_;
         ++i) {
        const auto& s = segments_[i];
        if (!s.sacked && !s.lost && (s.sentAt < recoveryStartedAt_ || !s.retransmitted)) markLost(i);
        lossScanOffset_ = segments_[i].end();
    }
}

void ReliableStream::markLost(std::size_t index) {
    auto& s = segments_[index];
    if (s.lost || s.sacked) return;
    s.lost = true;
    if (s.inPipe) {
        s.inPipe = false;
        pipe_ -= s.weight();
    }
    auto first = lostStarts_.begin() + static_cast<std::ptrdiff_t>(lostHead_);
    if (first == lostStarts_.end() || lostStarts_.back() < s.start) {
        lostStarts_.push_back(s.start);
        return;
    }
    auto place = std::lower_bound(first, lostStarts_.end(), s.start);
    if (place == lostStarts_.end() || *place != s.start) lostStarts_.insert(place, s.start);
}

std::optional<std::size_t> ReliableStream::nextLostSegment() {
    std::optional<std::size_t> found;
    while (lostHead_ < lostStarts_.size()) {
        auto index = segmentIndex(lostStarts_[lostHead_]);
        if (index && segments_[*index].lost && !segments_[*index].inPipe) {
            found = index;
            break;
        }
        ++lostHead_; // stale, or resent already
    }
    if (lostHead_ > lostCompactionThreshold && lostStarts_.size() < 2 * lostHead_) {
        lostStarts_.erase(lostStarts_.begin(), lostStarts_.begin() + static_cast<std::ptrdiff_t>(lostHead_));
        lostHead_ = 0;
    }
    return found;
}

void ReliableStream::detectLostRetransmissions() {
    if (retransmissionsInFlight_.empty()) return;
    std::uint64_t reference = smoothedRTT_ ? *smoothedRTT_ : configuration_.minRTO;
    std::uint64_t window = std::max<std::uint64_t>(millisecond, reference / 4);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < retransmissionsInFlight_.size(); ++i) {
        std::uint64_t start = retransmissionsInFlight_[i];
        auto index = segmentIndex(start);
        if (!index) continue;
        const auto& s = segments_[*index];
        if (!s.inPipe || s.sacked) continue;
        if (s.sentAt + window < newestDeliveredSentAt_) {
            markLost(*index); // a segment sent that much later has already arrived
            continue;
        }
        retransmissionsInFlight_[kept++] = start;
    }
    retransmissionsInFlight_.resize(kept);
}

void ReliableStream::undoTest(std::uint64_t ack, std::uint32_t echo, std::int64_t sackedBefore) {
    if (!undoWindow_ || ack <= undoSegmentStart_) return;
    // Spurious when the first segment was never resent (reordering), or when the acknowledgement
    // echoes a time before its resending (the original arrived).
    bool spurious = !undoTimestamp_ || (echo != 0 && SequenceNumber::precedes(echo, *undoTimestamp_));
    if (spurious) undoRecovery(sackedBefore);
    undoWindow_.reset();
    undoTimestamp_.reset();
}

void ReliableStream::undoRecovery(std::int64_t sackedBefore) {
    ++spuriousRecoveries_;
    congestionWindow_ = std::max(congestionWindow_, undoWindow_->congestion);
    slowStartThreshold_ = undoWindow_->threshold;
    inRecovery_ = false;
    recoveryPoint_ = sndUna_;
    std::int64_t raised = std::max<std::int64_t>(reorderingThreshold_ + 1, sackedBefore + 1);
    reorderingThreshold_ = static_cast<int>(std::min<std::int64_t>(maxReorderingThreshold, raised));
    for (std::size_t i = segmentsHead_; i < segments_.size(); ++i) {
        auto& s = segments_[i];
        if (!s.lost) continue;
        s.lost = false;
        s.inPipe = true;
        pipe_ += s.weight();
    }
}

void ReliableStream::updateRTT(std::uint64_t sample) {
    if (!smoothedRTT_) {
        smoothedRTT_ = sample;
        rttVariance_ = sample / 2;
    } else {
        std::uint64_t srtt = *smoothedRTT_;
        std::uint64_t deviation = srtt > sample ? srtt - sample : sample - srtt;
        rttVariance_ = (3 * rttVariance_ + deviation) / 4;
        smoothedRTT_ = (sample + 7 * srtt) / 8;
    }
    std::uint64_t margin = 4 * std::max<std::uint64_t>(rttVariance_, 250'000);
    retransmissionTimeout_ = std::min(configuration_.maxRTO, std::max(configuration_.minRTO, *smoothedRTT_ + margin));
}

void ReliableStream::handleRetransmissionTimeout(std::uint64_t now) {
    ++timeouts_;
    retransmissionTimeout_ = std::min(configuration_.maxRTO, 2 * retransmissionTimeout_);
    slowStartThreshold_ = std::max<std::int64_t>(2 * mss(), static_cast<std::int64_t>(sndNxt_ - sndUna_) / 2);
    congestionWindow_ = mss();
    inRecovery_ = false;
    recoveryPoint_ = sndNxt_;
    duplicateAcks_ = 0;
    lostStarts_.clear();
    lostHead_ = 0;
    retransmissionsInFlight_.clear();
    undoWindow_.reset();
    undoTimestamp_.reset();
    for (std::size_t i = segmentsHead_; i < segments_.size(); ++i) {
        if (segments_[i].sacked) continue;
        segments_[i].lost = false; // re-queued even when already lost
        markLost(i);
    }
    pipe_ = 0;
    rtoDeadline_.reset();
    probeDeadline_.reset();
    probeSent_ = false;
    transmit();
    if (!isClosed_ && hasOutstanding() && !rtoDeadline_) rtoDeadline_ = now + retransmissionTimeout_;
}

void ReliableStream::armTailLossProbe(std::uint64_t now) {
    if (!hasOutstanding() || probeSent_ || probeDeadline_ || !smoothedRTT_) return;
    std::uint64_t deadline = now + 2 * *smoothedRTT_ + 2 * millisecond;
    if (outstandingCount() == 1) deadline += configuration_.delayedAckTimeout;
    if (!rtoDeadline_ || deadline < *rtoDeadline_) probeDeadline_ = deadline;
}

void ReliableStream::sendTailLossProbe(std::uint64_t now) {
    probeDeadline_.reset();
    if (!hasOutstanding()) return;
    probeSent_ = true;
    ++tailLossProbes_;
    if (sendQueue_.endOffset() > sndNxt_ && sndNxt_ < peerWindowRight_) {
        std::uint64_t unsent = sendQueue_.endOffset() - sndNxt_;
        std::int64_t length = static_cast<std::int64_t>(
            std::min<std::uint64_t>({static_cast<std::uint64_t>(mss()), unsent, peerWindowRight_ - sndNxt_}));
        segments_.push_back(SentSegment{sndNxt_, length, false, now});
        sndNxt_ += static_cast<std::uint64_t>(length);
        transmitSegment(segments_.size() - 1, false, now);
        if (isClosed_) return;
        completeWrites();
    } else {
        for (std::size_t i = segments_.size(); i-- > segmentsHead_;) {
            if (segments_[i].sacked) continue;
            transmitSegment(i, true, now);
            break;
        }
    }
    if (!isClosed_) rtoDeadline_ = now + retransmissionTimeout_;
}

void ReliableStream::sendPersistProbe(std::uint64_t now) {
    sendSegment(StreamSegment::Flags::keepalive(), sndNxt_);
    persistBackoff_ = std::min(configuration_.maxRTO, 2 * persistBackoff_);
    persistDeadline_ = now + persistBackoff_;
}

std::uint64_t ReliableStream::peerFinDeadline() const {
    return std::max(*finAckedAt_, lastDataArrival_) + configuration_.giveUpAfter;
}

bool ReliableStream::answerExpected() const {
    return hasOutstanding() || keepaliveProbes_ > 0 || persistDeadline_.has_value();
}

std::uint64_t ReliableStream::nextDeadline() const {
    const auto& cfg = configuration_;
    std::uint64_t deadline;
    if (hasOutstanding()) {
        deadline = lastAckProgress_ + cfg.giveUpAfter;
    } else if (keepaliveProbes_ > 0) {
        deadline = lastKeepaliveSent_ + cfg.keepaliveInterval;
    } else {
        deadline = lastReceive_ + cfg.keepaliveIdle;
    }
    for (const auto& d : {delayedAckDeadline_, rtoDeadline_, persistDeadline_, probeDeadline_}) {
        if (d) deadline = std::min(deadline, *d);
    }
    if (finAckedAt_ && !remoteFinReceived_) deadline = std::min(deadline, peerFinDeadline());
    if (isViable_ && answerExpected()) deadline = std::min(deadline, lastReceive_ + cfg.nonViableAfter);
    return deadline;
}

void ReliableStream::reschedule() {
    if (isClosed_) {
        if (timer_) timer_->cancel();
        timer_.reset();
        timerDeadline_.reset();
        return;
    }
    std::uint64_t deadline = nextDeadline();
    // An earlier timer stays: it fires, finds nothing due and re-arms.
    if (timer_ && timerDeadline_ && *timerDeadline_ <= deadline) return;
    if (timer_) timer_->cancel();
    std::weak_ptr<ReliableStream> weak = weak_from_this();
    timer_ = scheduler_->schedule(deadline, [weak] {
        if (auto stream = weak.lock()) {
            stream->timer_.reset();
            stream->timerDeadline_.reset();
            stream->timerFired();
        }
    });
    timerDeadline_ = deadline;
}

void ReliableStream::timerFired() {
    if (isClosed_) return;
    const auto& cfg = configuration_;
    const std::uint64_t now = scheduler_->now();

    if (delayedAckDeadline_ && now >= *delayedAckDeadline_) sendPureAck();

    if (hasOutstanding() && now >= lastAckProgress_ + cfg.giveUpAfter) {
        close(ReliableStreamError::timedOut);
        return;
    }
    if (finAckedAt_ && !remoteFinReceived_ && now >= peerFinDeadline()) {
        close(std::nullopt);
        return;
    }
    if (!hasOutstanding()) {
        std::uint64_t due = keepaliveProbes_ > 0 ? lastKeepaliveSent_ + cfg.keepaliveInterval
                                                 : lastReceive_ + cfg.keepaliveIdle;
        if (now >= due) {
            if (keepaliveProbes_ >= cfg.keepaliveCount) {
                close(ReliableStreamError::timedOut);
                return;
            }
            ++keepaliveProbes_;
            lastKeepaliveSent_ = now;
            sendSegment(StreamSegment::Flags::keepalive(), sndNxt_);
        }
    }
    if (rtoDeadline_ && now >= *rtoDeadline_) {
        if (hasOutstanding()) {
            handleRetransmissionTimeout(now);
        } else {
            rtoDeadline_.reset();
        }
    } else if (probeDeadline_ && now >= *probeDeadline_) {
        sendTailLossProbe(now);
    }
    if (isClosed_) return;
    if (persistDeadline_ && now >= *persistDeadline_) sendPersistProbe(now);

    if (isViable_ && answerExpected() && now >= lastReceive_ + cfg.nonViableAfter) {
        isViable_ = false;
        std::vector<Event> events{ViabilityChanged{false}};
        deliver(events);
    }
    reschedule();
}

void ReliableStream::close(std::optional<ReliableStreamError> error) {
    if (isClosed_) return;
    isClosed_ = true;
    closeError_ = error;
    if (!error && remoteFinReceived_) answerFinUntil_ = scheduler_->now() + configuration_.giveUpAfter;
    if (timer_) timer_->cancel();
    timer_.reset();
    timerDeadline_.reset();

    std::vector<WriteCompletion> completions;
    for (std::size_t i = writesHead_; i < writes_.size(); ++i) {
        if (writes_[i].completion) completions.push_back(std::move(writes_[i].completion));
    }
    writes_.clear();
    writesHead_ = 0;
    segments_.clear();
    segmentsHead_ = 0;
    lostStarts_.clear();
    lostHead_ = 0;
    retransmissionsInFlight_.clear();
    pipe_ = 0;
    sackedBytes_ = 0;
    sackedSegments_ = 0;
    sendQueue_ = ByteQueue::startingAt(sndNxt_);
    outOfOrder_.clear();
    outOfOrderRanges_.clear();
    outOfOrderBytes_ = 0;

    for (auto& completion : completions) completion(error.value_or(ReliableStreamError::closed));
    std::vector<Event> events{Closed{error}};
    deliver(events);
}

} // namespace ombrel
