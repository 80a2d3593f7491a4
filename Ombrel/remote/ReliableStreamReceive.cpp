// The receive path of ReliableStream: acknowledgements, the peer's window and SACK ranges against
// the scoreboard, reassembly of out-of-order data, the end of the peer's stream and the
// acknowledgement policy.

#include "Ombrel/remote/ReliableStream.hpp"

#include "Ombrel/remote/SequenceNumber.hpp"

#include <algorithm>

namespace ombrel {

namespace {

constexpr std::size_t maxOutOfOrderRanges = 256;
constexpr std::size_t maxOutOfOrderPieces = 1024;

} // namespace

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
    if (isRst && !(rcvNxt_ <= offset && offset <= windowEnd + 1)) return;

    const std::uint64_t now = scheduler_->now();
    lastReceive_ = now;
    peerTimestamp_ = segment.timestamp;
    peerTimestampAt_ = now;
    keepaliveProbes_ = 0;
    persistBackoff_ = std::max(cfg.minRTO, retransmissionTimeout_);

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

    const bool ackNow = isFin || isKeepalive;
    bool appended = false;
    enum class Next { delayedAck, transmitStep, deliverStep } next = Next::delayedAck;

    if (isFin || !segment.payload.empty()) {
        std::span<const std::uint8_t> data(segment.payload);
        if (remoteFinOffset_) {
            if (offset >= *remoteFinOffset_) {
                data = {};
            } else if (offset + data.size() > *remoteFinOffset_) {
                data = data.first(static_cast<std::size_t>(*remoteFinOffset_ - offset));
            }
        }
        const std::uint64_t end = offset + data.size();
        if (isFin && !remoteFinOffset_ && rcvNxt_ <= end && end <= windowEnd) {
            remoteFinOffset_ = end;
            dropOutOfOrderFrom(end);
        }

        bool ackDue = false;
        if (data.empty()) {
            ackDue = ackNow;
        } else if (end <= rcvNxt_ || offset >= windowEnd) {
            ackDue = true; // old or beyond the window
        } else {
            std::uint64_t lower = std::max(offset, rcvNxt_);
            std::uint64_t upper = std::min(end, windowEnd);
            if (lower >= upper) {
                ackDue = true;
            } else {
                auto kept = data.subspan(static_cast<std::size_t>(lower - offset), static_cast<std::size_t>(upper - lower));
                if (lower == rcvNxt_) {
                    // Copied into storage of its own, so no receive buffer is ever pinned.
                    readable_.append(Bytes(kept.begin(), kept.end()));
                    rcvNxt_ += kept.size();
                    bool filledHole = !outOfOrder_.empty();
                    drainOutOfOrder();
                    ++segmentsSinceAck_;
                    ackDue = filledHole || ackNow;
                    appended = true;
                    lastDataArrival_ = now;
                } else {
                    insertOutOfOrder(lower, kept);
                    lastDataArrival_ = now;
                    ackDue = true;
                }
            }
        }

        if (remoteFinOffset_ && !remoteFinReceived_ && *remoteFinOffset_ == rcvNxt_) {
            remoteFinReceived_ = true;
            rcvNxt_ += 1;
            sendPureAck();
            transmit();
            events.push_back(Readable{});
            next = Next::deliverStep;
        } else if (ackDue) {
            sendPureAck();
            next = Next::transmitStep;
        }
    } else if (isKeepalive) {
        sendPureAck();
        transmit();
        next = Next::deliverStep;
    }

    if (next == Next::delayedAck) {
        if (segmentsSinceAck_ > 1) {
            sendPureAck();
        } else if (segmentsSinceAck_ == 1 && !delayedAckDeadline_) {
            delayedAckDeadline_ = now + cfg.delayedAckTimeout;
        }
        next = Next::transmitStep;
    }
    if (next == Next::transmitStep) {
        transmit();
        if (appended) events.push_back(Readable{});
    }

    deliver(events);
    if (!isClosed_ && finAckedAt_ && remoteFinReceived_) close(std::nullopt);
    reschedule();
}

void ReliableStream::answerAfterClose(const StreamSegment& segment) {
    // A peer whose final acknowledgement was lost repeats its FIN (or its last data); answering
    // lets it close cleanly instead of timing out after all its data arrived.
    if (!answerFinUntil_ || scheduler_->now() >= *answerFinUntil_) return;
    if (segment.flags.contains(StreamSegment::Flags::rst())) return;
    if (!segment.flags.contains(StreamSegment::Flags::fin()) && segment.payload.empty()) return;
    sendPureAck();
}

void ReliableStream::processAck(const StreamSegment& segment, std::uint64_t now) {
    const auto& cfg = configuration_;
    const std::uint64_t ack = SequenceNumber::unwrap(segment.ack - cfg.initialSendSequence, sndUna_);
    if (ack > sndNxt_) return; // acknowledges bytes never sent

    const std::uint64_t right = ack + segment.window;
    const std::uint64_t previousRight = peerWindowRight_;
    peerWindowRight_ = std::max(previousRight, right);

    bool advanced = false;
    if (ack > sndUna_) {
        const std::uint64_t acked = ack - sndUna_;
        const std::int64_t sackedBefore = sackedSegments_;
        while (segmentsHead_ < segments_.size() && segments_[segmentsHead_].end() <= ack) {
            const auto& s = segments_[segmentsHead_];
            if (s.inPipe) pipe_ -= s.weight();
            if (s.sacked) {
                sackedBytes_ -= s.length;
                --sackedSegments_;
            }
            newestDeliveredSentAt_ = std::max(newestDeliveredSentAt_, s.sentAt);
            ++segmentsHead_;
        }
        if (segmentsHead_ > 256 && segments_.size() < 2 * segmentsHead_) {
            segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(segmentsHead_));
            segmentsHead_ = 0;
        }
        undoTest(ack, segment.timestampEcho, sackedBefore);
        sndUna_ = ack;
        std::uint64_t release = ack;
        if (segmentsHead_ < segments_.size()) release = std::min(release, segments_[segmentsHead_].start);
        sendQueue_.discard(release);
        if (finSent_ && ack > *finOffset_ && !finAckedAt_) finAckedAt_ = now;
        lastAckProgress_ = now;
        duplicateAcks_ = 0;

        bool mayGrow = true;
        if (inRecovery_) {
            if (ack < recoveryPoint_) {
                mayGrow = false;
            } else {
                inRecovery_ = false;
            }
        }
        if (mayGrow && cwndLimited_) growWindow(acked);
        cwndLimited_ = false;
        probeSent_ = false;
        if (hasOutstanding()) {
            rtoDeadline_ = now + retransmissionTimeout_;
        } else {
            rtoDeadline_.reset();
        }
        probeDeadline_.reset();
        advanced = true;
    } else if (ack == sndUna_ && hasOutstanding()) {
        const bool flagged = segment.flags.contains(StreamSegment::Flags::fin()) ||
                             segment.flags.contains(StreamSegment::Flags::keepalive());
        if (segment.payload.empty() && !flagged && right <= previousRight) {
            ++duplicateAcks_;
            if (duplicateAcks_ == reorderingThreshold_) enterFastRecovery(now);
        }
    }

    const bool changed = processSack(segment.sackRanges);
    const bool progress = changed || advanced;
    if (progress && segment.timestampEcho != 0) {
        std::uint32_t current = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(now / 1000));
        std::uint64_t sample = static_cast<std::uint64_t>(static_cast<std::uint32_t>(current - segment.timestampEcho)) * 1000;
        if (sample < cfg.giveUpAfter) updateRTT(sample);
    }
    detectLosses(progress, now);
}

bool ReliableStream::processSack(const std::vector<StreamSegment::SackRange>& ranges) {
    bool changed = false;
    const auto base = configuration_.initialSendSequence;
    for (const auto& range : ranges) {
        std::uint64_t start = SequenceNumber::unwrap(range.start - base, sndUna_);
        std::uint64_t end = SequenceNumber::unwrap(range.end - base, sndUna_);
        if (!(sndUna_ <= start && start < end && end <= sndNxt_)) continue;
        for (std::size_t i = firstSegmentIndex(start); i < segments_.size() && segments_[i].end() <= end; ++i) {
            auto& s = segments_[i];
            if (s.sacked) continue;
            s.sacked = true;
            s.lost = false;
            if (s.inPipe) {
                s.inPipe = false;
                pipe_ -= s.weight();
            }
            sackedBytes_ += s.length;
            ++sackedSegments_;
            highestSacked_ = std::max(highestSacked_, s.end());
            newestDeliveredSentAt_ = std::max(newestDeliveredSentAt_, s.sentAt);
            changed = true;
        }
    }
    return changed;
}

void ReliableStream::insertOutOfOrder(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t end = offset + bytes.size();
    auto& ranges = outOfOrderRanges_;
    auto touching = std::lower_bound(ranges.begin(), ranges.end(), offset,
                                     [](const Range& r, std::uint64_t v) { return r.upper < v; });
    if (ranges.size() >= maxOutOfOrderRanges && (touching == ranges.end() || touching->lower > end)) return;

    // The parts of the span no range holds yet.
    std::vector<Range> gaps;
    std::uint64_t position = offset;
    auto it = std::upper_bound(ranges.begin(), ranges.end(), offset,
                               [](std::uint64_t v, const Range& r) { return v < r.upper; });
    for (; it != ranges.end() && it->lower < end; ++it) {
        if (it->lower > position) gaps.push_back(Range{position, it->lower});
        position = std::max(position, it->upper);
    }
    if (position < end) gaps.push_back(Range{position, end});
    if (gaps.empty()) return;
    if (outOfOrder_.size() + gaps.size() > maxOutOfOrderPieces) return;

    for (const auto& gap : gaps) {
        auto piece = bytes.subspan(static_cast<std::size_t>(gap.lower - offset), static_cast<std::size_t>(gap.upper - gap.lower));
        auto place = std::lower_bound(outOfOrder_.begin(), outOfOrder_.end(), gap.lower,
                                      [](const Piece& p, std::uint64_t v) { return p.start < v; });
        if (place != outOfOrder_.begin() && std::prev(place)->end() == gap.lower) {
            auto& data = std::prev(place)->data;
            data.insert(data.end(), piece.begin(), piece.end());
        } else {
            outOfOrder_.insert(place, Piece{gap.lower, Bytes(piece.begin(), piece.end())});
        }
        outOfOrderBytes_ += static_cast<std::int64_t>(piece.size());
    }

    std::size_t first = static_cast<std::size_t>(
        std::lower_bound(ranges.begin(), ranges.end(), offset, [](const Range& r, std::uint64_t v) { return r.upper < v; }) -
        ranges.begin());
    std::uint64_t lower = offset;
    std::uint64_t upper = end;
    std::size_t last = first;
    while (last < ranges.size() && ranges[last].lower <= end) {
        lower = std::min(lower, ranges[last].lower);
        upper = std::max(upper, ranges[last].upper);
        ++last;
    }
    if (last > first) {
        ranges[first] = Range{lower, upper};
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(first + 1), ranges.begin() + static_cast<std::ptrdiff_t>(last));
    } else {
        ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(first), Range{lower, upper});
    }
    latestSackStart_ = lower;
}

void ReliableStream::drainOutOfOrder() {
    std::size_t consumed = 0;
    while (consumed < outOfOrder_.size() && outOfOrder_[consumed].start <= rcvNxt_) {
        const auto& piece = outOfOrder_[consumed];
        if (piece.end() > rcvNxt_) {
            auto from = piece.data.begin() + static_cast<std::ptrdiff_t>(rcvNxt_ - piece.start);
            readable_.append(Bytes(from, piece.data.end()));
            rcvNxt_ = piece.end();
        }
        outOfOrderBytes_ -= static_cast<std::int64_t>(piece.data.size());
        ++consumed;
    }
    outOfOrder_.erase(outOfOrder_.begin(), outOfOrder_.begin() + static_cast<std::ptrdiff_t>(consumed));

    std::size_t removed = 0;
    while (removed < outOfOrderRanges_.size() && outOfOrderRanges_[removed].upper <= rcvNxt_) ++removed;
    outOfOrderRanges_.erase(outOfOrderRanges_.begin(), outOfOrderRanges_.begin() + static_cast<std::ptrdiff_t>(removed));
    if (!outOfOrderRanges_.empty() && outOfOrderRanges_.front().lower <= rcvNxt_) {
        outOfOrderRanges_.front().lower = rcvNxt_;
    }
}

void ReliableStream::dropOutOfOrderFrom(std::uint64_t offset) {
    while (!outOfOrder_.empty() && outOfOrder_.back().start >= offset) {
        outOfOrderBytes_ -= static_cast<std::int64_t>(outOfOrder_.back().data.size());
        outOfOrder_.pop_back();
    }
    if (!outOfOrder_.empty() && outOfOrder_.back().end() > offset) {
        auto& data = outOfOrder_.back().data;
        const auto keep = static_cast<std::size_t>(offset - outOfOrder_.back().start);
        outOfOrderBytes_ -= static_cast<std::int64_t>(data.size() - keep);
        data.resize(keep);
    }
    while (!outOfOrderRanges_.empty() && outOfOrderRanges_.back().lower >= offset) outOfOrderRanges_.pop_back();
    if (!outOfOrderRanges_.empty() && outOfOrderRanges_.back().upper > offset) outOfOrderRanges_.back().upper = offset;
    if (latestSackStart_ && *latestSackStart_ >= offset) latestSackStart_.reset();
}

std::vector<StreamSegment::SackRange> ReliableStream::sackRangesToSend() const {
    std::vector<StreamSegment::SackRange> result;
    const auto& ranges = outOfOrderRanges_;
    if (ranges.empty()) return result;
    const auto base = configuration_.initialReceiveSequence;
    auto toWire = [base](const Range& r) {
        return StreamSegment::SackRange{static_cast<std::uint32_t>(base + r.lower), static_cast<std::uint32_t>(base + r.upper)};
    };
    std::optional<std::size_t> taken;
    if (latestSackStart_) {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), *latestSackStart_,
                                   [](std::uint64_t v, const Range& r) { return v < r.upper; });
        if (it != ranges.end() && it->lower <= *latestSackStart_) {
            taken = static_cast<std::size_t>(it - ranges.begin());
            result.push_back(toWire(*it));
        }
    }
    for (std::size_t i = ranges.size(); i-- > 0 && result.size() < StreamSegment::maxSackRanges;) {
        if (taken && *taken == i) continue;
        result.push_back(toWire(ranges[i]));
    }
    return result;
}

} // namespace ombrel
