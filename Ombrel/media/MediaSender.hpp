#pragma once

#include "Ombrel/media/EncodedVideoFrame.hpp"
#include "Ombrel/media/MediaFlow.hpp"
#include "Ombrel/crypto/Sealer.hpp"
#include "Ombrel/crypto/SessionKeys.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace ombrel {

class MediaServer;

// Numbers, seals and sends one session's media: video frames cut into chunks and audio packets,
// each as one sealed datagram, to the flow of the newest accepted subscribe, or else through the
// send callback of the away-from-home path.
//
// Called from several threads (the video encoder's output, the audio queue, the server's queue, the
// main thread). One mutex guards every mutable field; numbering and sealing of one frame or packet
// happen in one critical section, so a frame's chunks carry consecutive sequence numbers. The mutex
// is never held while sending or calling out.
class MediaSender {
public:
    // Puts datagrams on the away-from-home path, in order.
    using RemoteSend = std::function<void(std::vector<Bytes>)>;

    // Where numbering starts. Sequence numbers are nonce counters under the session's send key, so
    // a sender that takes over a key must continue where the previous one stopped.
    struct Numbering {
        std::uint64_t seq = 0;
        std::uint32_t frameID = 0;
    };

    MediaSender(std::uint32_t sessionID, const SessionKeys& keys);
    MediaSender(std::uint32_t sessionID, const SessionKeys& keys, Numbering start);
    MediaSender(const MediaSender&) = delete;
    MediaSender& operator=(const MediaSender&) = delete;

    std::uint32_t sessionID() const { return sessionID_; }

    // Binds media to `flow`. False when it already was that flow; otherwise the previous flow is
    // cancelled and the result is true.
    bool attach(MediaFlowPtr flow);
    // Offers one datagram from the away-from-home path as a subscribe. True only for the first
    // accepted one: later accepted subscribes replace the callback and answer false.
    bool attachRemote(std::span<const std::uint8_t> datagram, RemoteSend send);

    bool isActive() const;
    std::int64_t totalBytesSent() const;
    // The numbering the next datagram and frame would get.
    Numbering numbering() const;

    // False when detached (the frame is dropped and no number is used) or when the frame cannot be
    // expressed or numbered; true once its datagrams are handed on.
    bool sendVideo(const EncodedVideoFrame& frame);
    // False when detached, out of sequence numbers or when sealing fails.
    bool sendAudio(std::span<const std::uint8_t> packet);
    // Several packets in order, numbered one after another and handed on in one batch. False, with
    // none of them sent, when detached or out of sequence numbers; a packet that fails to seal is
    // lost alone (its number stays used) and makes the result false.
    bool sendAudio(std::span<const Bytes> packets);

    // Detaches: cancels and forgets the flow, forgets the callback.
    void stop();

private:
    friend class MediaServer;

    // For the server: records a subscribe's sequence number if it is higher than every accepted
    // one; false leaves everything unchanged.
    bool acceptSubscribeSeq(std::uint64_t seq);
    bool isBoundTo(const MediaFlow* flow) const;
    void detach();
    const SessionKey& receiveKey() const { return receiveKey_; }

    // `packetAt(i)` gives the bytes of the i-th of `count` packets.
    template <typename PacketAt>
    bool sendAudioPackets(const PacketAt& packetAt, std::size_t count);
    // Takes `count` sequence numbers; none when fewer remain (the counter never wraps).
    std::optional<std::uint64_t> takeSeqLocked(std::uint64_t count);
    void countBytesLocked(std::size_t n);

    const std::uint32_t sessionID_;
    const SessionKey receiveKey_;

    mutable std::mutex mutex_;
    Sealer sealer_;
    MediaFlowPtr connection_;
    std::shared_ptr<const RemoteSend> remoteSend_;
    std::uint64_t seq_;
    std::uint32_t nextFrameID_;
    std::optional<std::uint64_t> lastSubscribeSeq_;
    std::int64_t bytesSent_ = 0;
    // Datagram buffers of frames already sent on a flow, kept for the next frames.
    static constexpr std::size_t maxSpareBatches = 2;
    std::vector<std::vector<Bytes>> spareBatches_;
};

} // namespace ombrel
