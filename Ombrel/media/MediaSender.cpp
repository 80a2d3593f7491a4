/*
 * Turns encoded frames and audio packets into numbered, sealed datagrams and passes them to the
 * attached path; until attach or attachRemote has supplied one, nothing is sent. A send copies the
 * path pointers, takes its sequence numbers and seals under the mutex, then releases it before
 * handing the batch over, so a concurrent detach cannot destroy the path in use. When both paths
 * are set, the flow wins over the callback. Video and audio draw on one sequence counter because
 * they are sealed with the same key.
 */
#include "Ombrel/media/MediaSender.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/media/MediaPacket.hpp"
#include "Ombrel/media/VideoFrameError.hpp"
#include "Ombrel/media/VideoPacketizer.hpp"

#include <algorithm>
#include <exception>
#include <limits>

namespace ombrel {

MediaSender::MediaSender(std::uint32_t sessionID, const SessionKeys& keys)
    : MediaSender(sessionID, keys, Numbering{}) {}

MediaSender::MediaSender(std::uint32_t sessionID, const SessionKeys& keys, Numbering start)
    : sessionID_(sessionID), receiveKey_(keys.mediaReceive), sealer_(keys.mediaSend), seq_(start.seq),
      nextFrameID_(start.frameID) {}

bool MediaSender::attach(MediaFlowPtr flow) {
    MediaFlowPtr previous;
    {
        std::lock_guard lock(mutex_);
        if (connection_ == flow) return false;
        previous = std::exchange(connection_, std::move(flow));
    }
    // Cancelled only after the lock is released: cancel() is outside code, and if it came back
    // into this sender it would block on the mutex.
    if (previous) previous->cancel();
    return true;
}

bool MediaSender::attachRemote(std::span<const std::uint8_t> datagram, RemoteSend send) {
    auto header = MediaPacketHeader::parse(datagram);
    // The clear fields are tested first because that costs no decryption; they count for nothing
    // until the datagram has opened.
    if (!header || header->type != MediaPacketType::subscribe || header->sessionID != sessionID_) return false;
    try {
        MediaPacket::open(datagram, receiveKey_);
    } catch (const std::exception&) {
        return false;
    }
    // Held through a shared pointer so that a send which has already copied it can still call it
    // while a newer subscribe replaces it here.
    auto callback = std::make_shared<const RemoteSend>(std::move(send));
    std::shared_ptr<const RemoteSend> previous;
    {
        std::lock_guard lock(mutex_);
        // Numbers must rise strictly: after 7 is accepted, 6 and 7 are refused and 8 passes. The
        // test comes after opening, so a datagram that fails authentication cannot raise the mark
        // and shut out genuine subscribes.
        if (lastSubscribeSeq_ && *lastSubscribeSeq_ >= header->seq) return false;
        lastSubscribeSeq_ = header->seq;
        previous = std::exchange(remoteSend_, std::move(callback));
    }
    // Released outside the lock: the old callback may hold whatever its owner captured.
    return previous == nullptr;
}

bool MediaSender::isActive() const {
    std::lock_guard lock(mutex_);
    return connection_ || remoteSend_;
}

std::int64_t MediaSender::totalBytesSent() const {
    std::lock_guard lock(mutex_);
    return bytesSent_;
}

MediaSender::Numbering MediaSender::numbering() const {
    std::lock_guard lock(mutex_);
    return Numbering{seq_, nextFrameID_};
}

std::optional<std::uint64_t> MediaSender::takeSeqLocked(std::uint64_t count) {
    // The largest value is never handed out, so "seq_ + count" cannot wrap and an exhausted counter
    // stays exhausted.
    if (count > std::numeric_limits<std::uint64_t>::max() - seq_) return std::nullopt;
    // With seq_ at 40 and a count of 3, the caller owns 40, 41 and 42, and the next caller starts
    // at 43.
    const std::uint64_t first = seq_;
    seq_ += count;
    return first;
}

void MediaSender::countBytesLocked(std::size_t n) {
    // The total saturates instead of overflowing: with room for 10 more bytes, a 1200-byte
    // datagram adds 10.
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - bytesSent_);
    bytesSent_ += static_cast<std::int64_t>(std::min<std::uint64_t>(n, room));
}

bool MediaSender::sendVideo(const EncodedVideoFrame& frame) {
    std::vector<Bytes> datagrams;
    MediaFlowPtr flow;
    std::shared_ptr<const RemoteSend> remote;
    {
        std::lock_guard lock(mutex_);
        if (!connection_ && !remoteSend_) return false;
        flow = connection_;
        remote = remoteSend_;

        std::size_t recordSize = 0;
        std::size_t count = 0;
        try {
            frame.checkRecordLimits();
            recordSize = frame.serializedSize();
            count = VideoPacketizer::chunkCount(recordSize, VideoPacketizer::defaultChunkSize);
        } catch (const VideoFrameError&) {
            return false;
        }
        // Numbers are taken only after the frame has passed its limits, so a refused frame uses up
        // neither sequence numbers nor a frame identifier.
        const auto firstSeq = takeSeqLocked(count);
        if (!firstSeq) return false;
        const std::uint32_t frameID = nextFrameID_++; // frame identifiers wrap by design

        // Buffers of an earlier frame are reused: allocating a frame's worth each time costs more
        // than sealing it.
        std::vector<Bytes> spare;
        if (!spareBatches_.empty()) {
            spare = std::move(spareBatches_.back());
            spareBatches_.pop_back();
        }
        datagrams.reserve(count);
        const std::size_t chunkSize = VideoPacketizer::defaultChunkSize;
        for (std::size_t i = 0; i < count; ++i) {
            // Both ends are clamped to the record, so the last chunk may be short. If the chunk
            // size were 1000, a 2500-byte record would give chunk 2 the bytes from 2000 up to
            // 2500.
            const std::size_t begin = std::min(recordSize, i * chunkSize);
            const std::size_t end = std::min(recordSize, begin + chunkSize);
            Bytes datagram;
            if (i < spare.size()) datagram = std::move(spare[i]);
            // A reused buffer may have another length and old contents; it is resized here, and
            // the headers, record bytes and tag are then written over what it held.
            datagram.resize(MediaPacket::overhead + VideoPacketizer::headerSize + (end - begin));
            std::uint8_t* chunk = datagram.data() + MediaPacketHeader::size;
            VideoPacketizer::writeChunkHeader(chunk, frameID, static_cast<std::uint16_t>(i),
                                              static_cast<std::uint16_t>(count));
            frame.copyRecord(begin, std::span<std::uint8_t>(chunk + VideoPacketizer::headerSize, end - begin));
            try {
                MediaPacket::sealInPlace(datagram, MediaPacketHeader{MediaPacketType::video, sessionID_, *firstSeq + i},
                                         sealer_);
            } catch (const std::exception&) {
                continue; // this chunk is lost; its sequence number stays used
            }
            countBytesLocked(datagram.size());
            datagrams.push_back(std::move(datagram));
        }
    }
    if (flow) {
        flow->send(datagrams);
        std::lock_guard lock(mutex_);
        // The flow only borrowed the buffers through a span, so they can serve a later frame,
        // provided send() has finished with them when it returns. The callback path gives its
        // buffers away and returns none.
        if (spareBatches_.size() < maxSpareBatches) spareBatches_.push_back(std::move(datagrams));
    } else if (!datagrams.empty()) {
        (*remote)(std::move(datagrams));
    }
    // Chunks that failed to seal do not change this result, unlike in the audio path, where one
    // lost packet makes it false.
    return true;
}

bool MediaSender::sendAudio(std::span<const std::uint8_t> packet) {
    return sendAudioPackets([packet](std::size_t) { return packet; }, 1);
}

bool MediaSender::sendAudio(std::span<const Bytes> packets) {
    return sendAudioPackets([packets](std::size_t i) { return std::span<const std::uint8_t>(packets[i]); },
                            packets.size());
}

// Both overloads supply their bytes through `packetAt`, so a single packet needs no temporary
// vector and numbering follows one path.
template <typename PacketAt>
bool MediaSender::sendAudioPackets(const PacketAt& packetAt, std::size_t count) {
    // An empty batch succeeds even when detached, and takes no numbers.
    if (count == 0) return true;
    MediaFlowPtr flow;
    std::shared_ptr<const RemoteSend> remote;
    std::vector<Bytes> datagrams;
    datagrams.reserve(count);
    bool allSealed = true;
    {
        std::lock_guard lock(mutex_);
        if (!connection_ && !remoteSend_) return false;
        flow = connection_;
        remote = remoteSend_;
        const auto firstSeq = takeSeqLocked(count);
        if (!firstSeq) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const auto packet = packetAt(i);
            Bytes datagram(MediaPacket::overhead + packet.size());
            std::copy(packet.begin(), packet.end(), datagram.begin() + MediaPacketHeader::size);
            try {
                MediaPacket::sealInPlace(datagram, MediaPacketHeader{MediaPacketType::audio, sessionID_, *firstSeq + i},
                                         sealer_);
            } catch (const std::exception&) {
                allSealed = false;
                continue;
            }
            countBytesLocked(datagram.size());
            datagrams.push_back(std::move(datagram));
        }
    }
    // Keeps an empty batch from reaching either path when no packet could be sealed. If packets
    // numbered 5, 6 and 7 lose only 6, then 5 and 7 still go out and the result is false.
    if (datagrams.empty()) return false;
    if (flow) {
        flow->send(datagrams);
    } else {
        (*remote)(std::move(datagrams));
    }
    return allSealed;
}

// Shares its mark with attachRemote, so a subscribe accepted on one path also rules out equal or
// lower numbers on the other.
bool MediaSender::acceptSubscribeSeq(std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    if (lastSubscribeSeq_ && *lastSubscribeSeq_ >= seq) return false;
    lastSubscribeSeq_ = seq;
    return true;
}

bool MediaSender::isBoundTo(const MediaFlow* flow) const {
    std::lock_guard lock(mutex_);
    // Compares object identity, so a new flow from the same address does not match. A null
    // argument matches exactly when no flow is attached.
    return connection_.get() == flow;
}

// Leaves the numbering and the subscribe mark alone: a sender attached again continues with unused
// nonces and still refuses old subscribes. A second call finds both paths empty and does nothing.
void MediaSender::detach() {
    MediaFlowPtr flow;
    std::shared_ptr<const RemoteSend> remote;
    {
        std::lock_guard lock(mutex_);
        flow = std::move(connection_);
        connection_.reset();
        // Moved into a local declared outside the locked block, so this reference to the callback
        // is dropped only after the mutex is free.
        remote = std::move(remoteSend_);
        remoteSend_.reset();
    }
    if (flow) flow->cancel();
}

void MediaSender::stop() { detach(); }

} // namespace ombrel
