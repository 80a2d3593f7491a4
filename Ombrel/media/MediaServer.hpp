#pragma once

#include "Ombrel/media/MediaListener.hpp"
#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/crypto/SessionKeys.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace ombrel {

class ThreadPool;

// The host's end of the media port: one listener, one MediaSender per phone session. A phone tells
// the host where to send its media by sealed subscribe datagrams; the newest authentic one binds
// the session's sender to the flow it came from. Everything else that arrives is dropped without
// an answer, and a flow that never carried an accepted subscribe is closed by its first bad
// datagram.
//
// All state lives on the server's queue ("Ombrel.MediaServer"); the public operations hop onto it.
class MediaServer : public std::enable_shared_from_this<MediaServer> {
public:
    // The server reports its socket's readiness and failure as the listener does.
    using Ready = MediaListener::Ready;
    using Failed = MediaListener::Failed;
    // The session's sender was bound to a new flow: time for a keyframe.
    struct Subscribed {
        std::uint32_t sessionID = 0;
    };
    using Event = std::variant<Ready, Failed, Subscribed>;
    using Handler = std::function<void(const Event&)>;

    // What was dropped, for diagnostics and tests; readable from any thread.
    struct Statistics {
        std::uint64_t acceptedSubscribes = 0;
        std::uint64_t malformed = 0;   // no media header, or too short to hold a tag
        std::uint64_t unauthentic = 0; // unknown session, or did not open under the session's key
        std::uint64_t replayed = 0;    // authentic subscribe whose number was not above the last one
        std::uint64_t unexpected = 0;  // authentic-looking header of a type the Mac never receives
        std::uint64_t closedFlows = 0; // unbound flows closed for what they sent
    };

    // The media port on UDP, on the pool's sockets; `port` 0 means any port. Throws MediaServerError
    // when the socket cannot be made; a port in use is reported as a Failed event after start().
    static std::shared_ptr<MediaServer> create(ThreadPool& pool, std::uint16_t port);

    MediaServer(QueuePtr queue, std::shared_ptr<MediaListener> listener);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Events go to `handler` on `callbackQueue`.
    void start(QueuePtr callbackQueue, Handler handler);
    // Cancels the listener and every flow, forgets every sender. Senders are not told: their flows
    // are cancelled under them and drop what they are given.
    void stop();

    // The sender at once; it joins the server's table on the server's queue, before any datagram
    // handled later, replacing (without detaching) a sender registered under the same identifier.
    std::shared_ptr<MediaSender> registerSender(std::uint32_t sessionID, const SessionKeys& keys);
    std::shared_ptr<MediaSender> registerSender(std::uint32_t sessionID, const SessionKeys& keys,
                                                MediaSender::Numbering start);
    // Detaches the session's sender and forgets it.
    void unregister(std::uint32_t sessionID);

    Statistics statistics() const;
    const QueuePtr& queue() const { return queue_; }

private:
    void handleListenerEvent(const MediaListener::Event& event);
    void handleDatagram(const MediaFlowPtr& flow, std::span<const std::uint8_t> bytes);
    bool isBoundToAnySender(const MediaFlow* flow) const;
    void emit(Event event);

    struct Counters {
        std::atomic<std::uint64_t> acceptedSubscribes{0}, malformed{0}, unauthentic{0}, replayed{0}, unexpected{0},
            closedFlows{0};
    };

    const QueuePtr queue_;
    const std::shared_ptr<MediaListener> listener_;
    std::map<std::uint32_t, std::shared_ptr<MediaSender>> senders_;
    std::map<const MediaFlow*, MediaFlowPtr> connections_;
    QueuePtr callbackQueue_;
    Handler handler_;
    Counters counters_;
};

} // namespace ombrel
