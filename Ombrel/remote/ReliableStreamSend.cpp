// The send path of ReliableStream: segmentation under the congestion and peer windows, the segment
// builder every outgoing segment goes through and write completions.

#include "Ombrel/remote/ReliableStream.hpp"

#include <algorithm>

namespace ombrel {

void ReliableStream::transmit() {
    if (isClosed_) return;
    TimePoint now = scheduler_->now();

    // Retransmissions first; with nothing in the pipe one always goes, whatever the window.
    while (auto index = scoreboard_.nextLost()) {
        if (!congestion_.admits(scoreboard_.pipe(), scoreboard_[*index].weight())) {
            congestion_.noteLimited();
            break;
        }
        transmitSegment(*index, true, now);
        if (isClosed_) return;
    }

    // New data.
    while (sendQueue_.endOffset() > sndNxt_) {
        if (sndNxt_ >= peerWindowRight_) break;
        const std::int64_t length = nextSegmentLength();
        if (!congestion_.admits(scoreboard_.pipe(), length)) {
            congestion_.noteLimited();
            break;
        }
        if (sndNxt_ == sndUna_) lastAckProgress_ = now;
        sendNewSegment(length, false, now);
        if (isClosed_) return;
    }

    // The FIN follows the last byte; the peer's window does not hold it back, only the congestion
    // window does, and then it simply waits for the next transmit.
    if (sendQueue_.endOffset() <= sndNxt_ && finOffset_ && !finSent_ && sndNxt_ == *finOffset_ &&
        congestion_.admits(scoreboard_.pipe(), 1)) {
        if (sndNxt_ == sndUna_) lastAckProgress_ = now;
        finSent_ = true;
        sendNewSegment(0, true, now);
        if (isClosed_) return;
    }

    armTailLossProbe(now);

    if (sndNxt_ == sndUna_ && sndNxt_ < sendQueue_.endOffset() && sndNxt_ >= peerWindowRight_) {
        if (!persistDeadline_) persistDeadline_ = now + persistBackoff_;
    } else {
        persistDeadline_.reset();
    }

    completeWrites();
}

std::int64_t ReliableStream::nextSegmentLength() const {
    const std::uint64_t unsent = sendQueue_.endOffset() - sndNxt_;
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(mss()), unsent, peerWindowRight_ - sndNxt_}));
}

void ReliableStream::sendNewSegment(std::int64_t length, bool fin, TimePoint now) {
    const std::size_t index = scoreboard_.append(sndNxt_, length, fin, now);
    sndNxt_ += fin ? 1 : static_cast<std::uint64_t>(length);
    transmitSegment(index, false, now);
}

void ReliableStream::transmitSegment(std::size_t index, bool retransmission, TimePoint now) {
    if (retransmission) {
        ++retransmittedSegments_;
        congestion_.noteRetransmission(scoreboard_[index].start, wireTimestamp(now));
    }
    scoreboard_.transmitted(index, retransmission, now);
    const auto segment = scoreboard_[index]; // the output may re-enter the stream
    Bytes payload;
    if (segment.length > 0) {
        payload = sendQueue_.read(segment.start, segment.start + static_cast<std::uint64_t>(segment.length));
    }
    if (!rtoDeadline_) rtoDeadline_ = now + roundTrip_.retransmissionTimeout();
    sendSegment(segment.fin ? StreamSegment::Flags::fin() : StreamSegment::Flags::none(), segment.start,
                std::move(payload));
}

void ReliableStream::sendSegment(StreamSegment::Flags flags, std::uint64_t offset, Bytes payload) {
    const auto& cfg = configuration_;
    TimePoint now = scheduler_->now();
    std::int64_t window = cfg.receiveBufferSize + static_cast<std::int64_t>(readable_.startOffset()) -
                          static_cast<std::int64_t>(rcvNxt_);
    if (window < 0) window = 0;
    lastAdvertisedWindow_ = window;
    segmentsSinceAck_ = 0;
    delayedAckDeadline_.reset();

    std::uint32_t echo = peerTimestamp_;
    if (now - peerTimestampAt_ > cfg.delayedAckTimeout + echoSlack) echo = 0;

    StreamSegment segment(flags, static_cast<std::uint32_t>(cfg.initialSendSequence + offset),
                          static_cast<std::uint32_t>(cfg.initialReceiveSequence + rcvNxt_),
                          static_cast<std::uint32_t>(std::min<std::int64_t>(window, 0xFFFF'FFFFLL)),
                          wireTimestamp(now), echo, sackRangesToSend(), std::move(payload));
    output_(segment);
}

void ReliableStream::sendPureAck() {
    sendSegment(StreamSegment::Flags::none(), sndNxt_);
}

void ReliableStream::completeWrites() {
    // Completions are also held while more than a receive buffer's worth waits unsent, so a writer
    // that waits for them cannot grow the queue without bound while the peer's window stays shut.
    auto unsentWithinBound = [this] {
        std::uint64_t end = sendQueue_.endOffset();
        std::uint64_t unsent = end > sndNxt_ ? end - sndNxt_ : 0;
        return unsent <= static_cast<std::uint64_t>(configuration_.receiveBufferSize);
    };
    while (writesHead_ < writes_.size() && sndNxt_ >= writes_[writesHead_].end && unsentWithinBound()) {
        WriteCompletion completion = std::move(writes_[writesHead_].completion);
        ++writesHead_;
        if (completion) completion(std::nullopt);
    }
    if (writesHead_ > writeCompactionThreshold && writes_.size() < 2 * writesHead_) {
        writes_.erase(writes_.begin(), writes_.begin() + static_cast<std::ptrdiff_t>(writesHead_));
        writesHead_ = 0;
    }
}

} // namespace ombrel
