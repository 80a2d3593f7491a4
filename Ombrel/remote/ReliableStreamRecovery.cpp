// Loss detection and recovery over the scoreboard, the one timer of ReliableStream and its
// deadlines, and closing.

#include "Ombrel/remote/ReliableStream.hpp"

#include <algorithm>

namespace ombrel {

void ReliableStream::detectLosses(bool progress, TimePoint now) {
    const std::size_t outstanding = scoreboard_.count();
    std::int64_t threshold = congestion_.reorderingThreshold();
    // With a threshold of 3 and 3 segments out, the first of them missing, only 2 can be sacked,
    // so the threshold drops to 2. With 2 out it drops to 1.
    if (threshold >= static_cast<std::int64_t>(outstanding)) {
        // Early retransmit: short flights cannot produce enough evidence otherwise.
        threshold = outstanding >= 3 ? static_cast<std::int64_t>(outstanding) - 1 : 1;
    }
    if (!congestion_.inRecovery() && outstanding > 0 && scoreboard_.sackedSegments() >= threshold &&
        !scoreboard_.front().sacked) {
        enterFastRecovery(now);
    }
    if (congestion_.inRecovery()) recoveryScan();
    if (progress) {
        const Duration reference = roundTrip_.smoothed().value_or(configuration_.minRTO);
        // The window is a quarter of the smoothed round trip but at least 1 ms: 40 ms gives 10 ms,
        // and 2 ms gives 1 ms.
        scoreboard_.detectLostRetransmissions(std::max(minimumReorderWindow, reference / 4));
    }
}

void ReliableStream::enterFastRecovery(TimePoint now) {
    if (!congestion_.mayEnterRecovery(sndUna_) || scoreboard_.isEmpty()) return;
    congestion_.enterRecovery(static_cast<std::int64_t>(sndNxt_ - sndUna_), sndNxt_, scoreboard_.front().start);
    recoveryStartedAt_ = now;
    lossScanOffset_ = sndUna_;
    // Marked directly because the scan stops at the highest sacked byte, so it would find nothing
    // when duplicate acknowledgements came without SACK ranges.
    if (!scoreboard_.front().sacked) scoreboard_.markLost(scoreboard_.firstIndex());
    recoveryScan();
}

// Resumes at lossScanOffset_, so a segment already passed is not judged again in the same
// recovery. With 1200-byte segments and only 3600 to 4800 sacked, those at 0, 1200 and 2400 are
// marked and the one at 4800 is left alone.
void ReliableStream::recoveryScan() {
    // Everything below the highest sacked byte that is neither sacked nor resent during this
    // recovery is taken as lost.
    for (std::size_t i = scoreboard_.indexAtOrAfter(lossScanOffset_);
         i < scoreboard_.endIndex() && scoreboard_[i].end() <= scoreboard_.highestSacked(); ++i) {
        const auto& s = scoreboard_[i];
        // A segment resent since this recovery began is spared here; detectLostRetransmissions()
        // judges it instead.
        if (!s.sacked && !s.lost && (s.sentAt < recoveryStartedAt_ || !s.retransmitted)) scoreboard_.markLost(i);
        lossScanOffset_ = scoreboard_[i].end();
    }
}

void ReliableStream::handleRetransmissionTimeout(TimePoint now) {
    ++timeouts_;
    roundTrip_.backOff();
    congestion_.onTimeout(static_cast<std::int64_t>(sndNxt_ - sndUna_), sndNxt_);
    scoreboard_.markAllLost();
    rtoDeadline_.reset();
    probeDeadline_.reset();
    probeSent_ = false;
    transmit();
    // transmit() may have closed the stream or armed the timeout itself. Otherwise it is armed
    // here, with the backed-off value, so outstanding data is not left without one.
    if (!isClosed_ && hasOutstanding() && !rtoDeadline_) rtoDeadline_ = now + roundTrip_.retransmissionTimeout();
}

// Allows one probe until an acknowledgement advances or the retransmission timeout fires. With a
// smoothed round trip of 40 ms it is due after 82 ms, or 107 ms for a lone segment with the
// default delayed-ack wait.
void ReliableStream::armTailLossProbe(TimePoint now) {
    const auto smoothed = roundTrip_.smoothed();
    if (!hasOutstanding() || probeSent_ || probeDeadline_ || !smoothed) return;
    TimePoint deadline = now + 2 * *smoothed + probeSlack;
    // A lone segment may wait for the peer's delayed acknowledgement.
    if (scoreboard_.count() == 1) deadline += configuration_.delayedAckTimeout;
    if (!rtoDeadline_ || deadline < *rtoDeadline_) probeDeadline_ = deadline;
}

// Provokes an acknowledgement for the tail of a flight, whose loss no later segment would reveal,
// without waiting for the full retransmission timeout.
void ReliableStream::sendTailLossProbe(TimePoint now) {
    probeDeadline_.reset();
    if (!hasOutstanding()) return;
    probeSent_ = true;
    ++tailLossProbes_;
    // New data when the windows allow, else the last segment not sacked.
    if (sendQueue_.endOffset() > sndNxt_ && sndNxt_ < peerWindowRight_) {
        sendNewSegment(nextSegmentLength(), false, now);
        if (isClosed_) return;
        completeWrites();
    } else {
        for (std::size_t i = scoreboard_.endIndex(); i-- > scoreboard_.firstIndex();) {
            if (scoreboard_[i].sacked) continue;
            transmitSegment(i, true, now);
            break;
        }
    }
    // Restarted so that the probe has a whole timeout in which to be answered.
    if (!isClosed_) rtoDeadline_ = now + roundTrip_.retransmissionTimeout();
}

// A keepalive is answered at once, and the answer carries the peer's current window. A backoff of
// 1 s grows to 2, 4 and then the default cap of 5 s, until receive() resets it.
void ReliableStream::sendPersistProbe(TimePoint now) {
    sendSegment(StreamSegment::Flags::keepalive(), sndNxt_);
    persistBackoff_ = std::min(configuration_.maxRTO, 2 * persistBackoff_);
    persistDeadline_ = now + persistBackoff_;
}

// Call only when finAckedAt_ is set; it is dereferenced unchecked.
TimePoint ReliableStream::peerFinDeadline() const {
    return std::max(*finAckedAt_, lastDataArrival_) + configuration_.giveUpAfter;
}

bool ReliableStream::answerExpected() const {
    return hasOutstanding() || keepaliveProbes_ > 0 || persistDeadline_.has_value();
}

// A deadline added here needs a branch in timerFired() that moves or clears it: one left in the
// past would make the timer fire again at once, over and over.
TimePoint ReliableStream::nextDeadline() const {
    const auto& cfg = configuration_;
    TimePoint deadline;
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
    const TimePoint deadline = nextDeadline();
    // An earlier timer stays: it fires, finds nothing due and re-arms.
    if (timer_ && timerDeadline_ && *timerDeadline_ <= deadline) return;
    if (timer_) timer_->cancel();
    std::weak_ptr<ReliableStream> weak = weak_from_this();
    timer_ = scheduler_->schedule(deadline, [weak] {
        if (auto stream = weak.lock()) {
            // Cleared first, or reschedule() would take the fired timer for an armed one and leave
            // the stream with none.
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
    const TimePoint now = scheduler_->now();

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
        TimePoint due = keepaliveProbes_ > 0 ? lastKeepaliveSent_ + cfg.keepaliveInterval
                                                 : lastReceive_ + cfg.keepaliveIdle;
        if (now >= due) {
            // With the defaults and silence from time 0, probes go out at 5, 7, 9 and 11 s, and
            // the stream times out at 13 s. An accepted segment sets the count back to 0.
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

    // Silence counts against the path only while an answer is expected. The flag changes before
    // delivery, so the loss is reported once until receive() restores it.
    if (isViable_ && answerExpected() && now >= lastReceive_ + cfg.nonViableAfter) {
        isViable_ = false;
        std::vector<Event> events{ViabilityChanged{false}};
        deliver(events);
    }
    reschedule();
}

// Later calls do nothing, so the first error stands. The readable bytes are kept on purpose,
// because read() still works after closing.
void ReliableStream::close(std::optional<ReliableStreamError> error) {
    if (isClosed_) return;
    isClosed_ = true;
    closeError_ = error;
    if (!error && remoteFinReceived_) answerFinUntil_ = scheduler_->now() + configuration_.giveUpAfter;
    if (timer_) timer_->cancel();
    timer_.reset();
    timerDeadline_.reset();

    // Completions are moved out, and run only after the bookkeeping is cleared, because one may
    // call back into the stream.
    std::vector<WriteCompletion> completions;
    for (std::size_t i = writesHead_; i < writes_.size(); ++i) {
        if (writes_[i].completion) completions.push_back(std::move(writes_[i].completion));
    }
    writes_.clear();
    writesHead_ = 0;
    scoreboard_.clear();
    sendQueue_ = ByteQueue::startingAt(sndNxt_);
    reassembly_.clear();

    // Even an orderly close fails the writes still pending, with `closed`.
    for (auto& completion : completions) completion(error.value_or(ReliableStreamError::closed));
    std::vector<Event> events{Closed{error}};
    deliver(events);
}

} // namespace ombrel
