#pragma once

#include "Ombrel/media/EncodedVideoFrame.hpp"
#include "Ombrel/media/MediaClientTransport.hpp"
#include "Ombrel/crypto/Opener.hpp"
#include "Ombrel/media/ReplayWindow.hpp"
#include "Ombrel/crypto/Sealer.hpp"
#include "Ombrel/crypto/SessionKeys.hpp"
#include "Ombrel/media/VideoFrameAssembler.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

namespace ombrel {

class ThreadPool;

// The phone's end of a media session. It keeps telling the host where to send media with a sealed
// subscribe datagram when its carrier is ready and then every second, opens the video and audio
// datagrams that come back, rebuilds frames from chunks and hands frames and audio packets to its
// owner.
//
// All state lives on the client's queue ("Ombrel.MediaClient"); the public operations hop onto it.
class MediaClient : public std::enable_shared_from_this<MediaClient> {
public:
    struct Frame {
        EncodedVideoFrame frame;
        std::uint32_t frameID = 0;
        std::int64_t wireBytes = 0; // datagram bytes received under this frame's identifier
    };
    struct Audio {
        Bytes packet;
        std::uint64_t seq = 0; // the sequence number of the datagram that carried it
    };
    struct Failed {
        std::string reason;
    };
    using Event = std::variant<Frame, Audio, Failed>;
    using Handler = std::function<void(Event)>;

    // The sequence number of the next subscribe. Subscribe numbers are nonce counters under the
    // session's send key, so a client that replaces another one of the same session must share it.
    using SubscribeCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

    // What was received and dropped, for diagnostics and tests; readable from any thread.
    struct Statistics {
        std::uint64_t datagrams = 0;      // every datagram the carrier delivered
        std::uint64_t unopened = 0;       // malformed, truncated or wrongly sealed
        std::uint64_t foreign = 0;        // opened but for another session, or a subscribe
        std::uint64_t duplicateAudio = 0; // audio sequence numbers seen before
        std::uint64_t frames = 0;         // frames delivered
        std::uint64_t malformedFrames = 0;
        std::uint64_t subscribesSent = 0;
        std::uint64_t pendingFrames = 0;  // unfinished frames held now
        std::uint64_t trackedFrameIDs = 0;
    };

    static constexpr std::size_t maxPendingFrames = 8;
    static constexpr std::size_t maxTrackedFrameIDs = 16;

    // A UDP flow to `host` (an address or a name) and `port`, on the pool's sockets.
    static std::shared_ptr<MediaClient> udp(ThreadPool& pool, std::string host, std::uint16_t port,
                                            std::uint32_t sessionID, const SessionKeys& keys,
                                            SubscribeCounter counter = nullptr);

    // `transport` must run on `queue`. A null `counter` starts subscribes at 0.
    MediaClient(QueuePtr queue, std::shared_ptr<MediaClientTransport> transport, std::uint32_t sessionID,
                const SessionKeys& keys, SubscribeCounter counter = nullptr);
    ~MediaClient();
    MediaClient(const MediaClient&) = delete;
    MediaClient& operator=(const MediaClient&) = delete;

    // Frames and failures go to `handler` on `callbackQueue`; audio on `audioQueue`, or on
    // `callbackQueue` when that is null.
    void start(QueuePtr callbackQueue, QueuePtr audioQueue, Handler handler);
    // No event is dispatched once this has run on the client's queue. A stopped client stays stopped.
    void stop();

    const SubscribeCounter& subscribeCounter() const { return subscribeCounter_; }
    Statistics statistics() const;
    const QueuePtr& queue() const { return queue_; }

private:
    void performStart(QueuePtr callbackQueue, QueuePtr audioQueue, Handler handler);
    void scheduleSubscribe(TimePoint at);
    void sendSubscribe();
    void handleDatagram(std::span<const std::uint8_t> datagram);
    void handleVideoChunk(std::span<const std::uint8_t> chunk, std::size_t wireSize);
    void emit(Event event);

    struct Counters {
        std::atomic<std::uint64_t> datagrams{0}, unopened{0}, foreign{0}, duplicateAudio{0}, frames{0},
            malformedFrames{0}, subscribesSent{0}, pendingFrames{0}, trackedFrameIDs{0};
    };

    const QueuePtr queue_;
    const std::shared_ptr<MediaClientTransport> transport_;
    const std::uint32_t sessionID_;
    Sealer sealer_;
    Opener opener_;
    const SubscribeCounter subscribeCounter_;
    VideoFrameAssembler assembler_{maxPendingFrames};
    std::unordered_map<std::uint32_t, std::int64_t> pendingBytes_;
    ReplayWindow audioWindow_;
    Timer timer_;
    QueuePtr callbackQueue_;
    QueuePtr audioQueue_;
    Handler handler_;
    bool started_ = false;
    Counters counters_;
};

} // namespace ombrel
