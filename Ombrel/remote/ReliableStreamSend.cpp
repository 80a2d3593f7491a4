// The send path of ReliableStream: segmentation under the congestion and peer windows, the segment
// builder every outgoing segment goes through, write completions and window growth.

#include "Ombrel/remote/ReliableStream.hpp"

#include <algorithm>

namespace ombrel {

void ReliableStream::transmit() {
    if (isClosed_) return;
    std::uint64_t now = scheduler_->now();

    // Retransmissions first; with nothing in the pipe one always goes, whatever the window.
    while (auto index = nextLostSegment()) {
        const auto& segment = segments_[*index];
        if (pipe_ != 0 && pipe_ + segment.weight() > congestionWindow_) {
            cwndLimited_ = true;
            break;
        }
        transmitSegment(*index, true, now);
        if (isClosed_) return;
    }

    // New data.
    while (sendQueue_.endOffset() > sndNxt_) {
        if (sndNxt_ >= peerWindowRight_) break;
        std::uint64_t unsent = sendQueue_.endOffset() - sndNxt_;
        std::int64_t length = static_cast<std::int64_t>(
            std::min<std::uint64_t>({static_cast<std::uint64_t>(mss()), unsent, peerWindowRight_ - sndNxt_}));
        if (pipe_ + length > congestionWindow_) {
            cwndLimited_ = true;
            break;
        }
        if (sndNxt_ == sndUna_) lastAckProgress_ = now;
        segments_.push_back(SentSegment{sndNxt_, length, false, now});
        sndNxt_ += static_cast<std::uint64_t>(length);
        transmitSegment(segments_.size() - 1, false, now);
        if (isClosed_) return;
    }

    // The FIN follows the last byte; the peer's window does not hold it back, only the congestion
    // window does, and then it simply waits for the next transmit.
    if (sendQueue_.endOffset() <= sndNxt_ && finOffset_ && !finSent_ && sndNxt_ == *finOffset_) {
        if (!(pipe_ != 0 && pipe_ + 1 > congestionWindow_)) {
            if (sndNxt_ == sndUna_) lastAckProgress_ = now;
            segments_.push_back(SentSegment{sndNxt_, 0, true, now});
            sndNxt_ += 1;
            finSent_ = true;
            transmitSegment(segments_.size() - 1, false, now);
            if (isClosed_) return;
        }
    }

    armTailLossProbe(now);

    if (sndNxt_ == sndUna_ && sndNxt_ < sendQueue_.endOffset() && sndNxt_ >= peerWindowRight_) {
        if (!persistDeadline_) persistDeadline_ = now + persistBackoff_;
    } else {
        persistDeadline_.reset();
    }

    completeWrites();
}

void ReliableStream::transmitSegment(std::size_t index, bool retransmission, std::uint64_t now) {
    {
        auto& segment = segments_[index];
        if (retransmission) {
            ++retransmittedSegments_;
            retransmissionsInFlight_.push_back(segment.start);
            segment.lost = false;
            segment.retransmitted = true;
            if (undoWindow_ && !undoTimestamp_ && segment.start == undoSegmentStart_) {
                undoTimestamp_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(now / 1000));
            }
        }
        if (!segment.inPipe) {
            pipe_ += segment.weight();
            segment.inPipe = true;
        }
        segment.sentAt = now;
    }
    const auto segment = segments_[index]; // the output may re-enter the stream
    Bytes payload;
    if (segment.length > 0) {
        payload = sendQueue_.read(segment.start, segment.start + static_cast<std::uint64_t>(segment.length));
    }
    if (!rtoDeadline_) rtoDeadline_ = now + retransmissionTimeout_;
    sendSegment(segment.fin ? StreamSegment::Flags::fin() : StreamSegment::Flags::none(), segment.start,
                std::move(payload));
}

void ReliableStream::sendSegment(StreamSegment::Flags flags, std::uint64_t offset, Bytes payload) {
    std::uint64_t now = scheduler_->now();
    std::int64_t window = configuration_.receiveBufferSize + static_cast<std::int64_t>(readable_.startOffset()) -
                          static_cast<std::int64_t>(rcvNxt_);
    if (window < 0) window = 0;
    lastAdvertisedWindow_ = window;
    segmentsSinceAck_ = 0;
    delayedAckDeadline_.reset();

    std::uint32_t echo = peerTimestamp_;
    if (now - peerTimestampAt_ > configuration_.delayedAckTimeout + 5 * millisecond) echo = 0;
    std::uint32_t timestamp = static_cast<std::uint32_t>(now / 1000);
    if (timestamp <= 1) timestamp = 1;

    const auto& cfg = configuration_;
    StreamSegment segment(flags, static_cast<std::uint32_t>(cfg.initialSendSequence + offset),
                          static_cast<std::uint32_t>(cfg.initialReceiveSequence + rcvNxt_),
                          static_cast<std::uint32_t>(std::min<std::int64_t>(window, 0xFFFF'FFFFLL)), timestamp, echo,
                          sackRangesToSend(), std::move(payload));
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
    if (writesHead_ > 64 && writes_.size() < 2 * writesHead_) {
        writes_.erase(writes_.begin(), writes_.begin() + static_cast<std::ptrdiff_t>(writesHead_));
        writesHead_ = 0;
    }
}

void ReliableStream::growWindow(std::uint64_t acked) {
    std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(mss()), acked));
    if (congestionWindow_ < slowStartThreshold_) {
        congestionWindow_ += n;
    } else {
        congestionWindow_ += std::max<std::int64_t>(1, mss() * n / congestionWindow_);
    }
}

} // namespace ombrel
