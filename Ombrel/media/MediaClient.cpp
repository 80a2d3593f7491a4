/*
 * Sends a sealed subscribe packet about once a second and turns the datagrams that come back into
 * events for the caller. start and stop post their work to queue_, where the handler, timer and
 * transport are changed. An incoming packet is opened and matched to the session; audio then goes
 * straight to its queue, while video chunks collect in the assembler until a record is complete
 * and can be emitted as a frame. A null handler_ marks the client as stopped, and the timer and
 * transport callbacks check it before acting.
 */
#include "Ombrel/media/MediaClient.hpp"

#include "Ombrel/media/MediaPacket.hpp"
#include "Ombrel/media/UdpMediaClientTransport.hpp"
#include "Ombrel/coding/ByteOrder.hpp"
#include "Ombrel/runtime/StrandQueue.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <exception>
#include <limits>

namespace ombrel {

namespace {

constexpr Duration subscribeInterval = std::chrono::seconds(1);

} // namespace

// The transport gets the same strand queue on which the client runs its own start, stop and timer
// tasks.
std::shared_ptr<MediaClient> MediaClient::udp(ThreadPool& pool, std::string host, std::uint16_t port,
                                              std::uint32_t sessionID, const SessionKeys& keys,
                                              SubscribeCounter counter) {
    auto queue = pool.makeStrandQueue("Ombrel.MediaClient");
    auto transport = std::make_shared<UdpMediaClientTransport>(queue, std::move(host), port);
    return std::make_shared<MediaClient>(queue, std::move(transport), sessionID, keys, std::move(counter));
}

// Without a counter the client numbers its packets from 0. A caller that passes the same counter
// to a later client makes the numbering continue there.
MediaClient::MediaClient(QueuePtr queue, std::shared_ptr<MediaClientTransport> transport, std::uint32_t sessionID,
                         const SessionKeys& keys, SubscribeCounter counter)
    : queue_(std::move(queue)), transport_(std::move(transport)), sessionID_(sessionID), sealer_(keys.mediaSend),
      opener_(keys.mediaReceive),
      subscribeCounter_(counter ? std::move(counter) : std::make_shared<std::atomic<std::uint64_t>>(0)) {}

MediaClient::~MediaClient() {
    timer_.cancel();
    // Captures the transport, not `this`, which is going away; the shared pointer keeps the
    // transport alive until the cancel has run.
    queue_->dispatch([transport = transport_] { transport->cancel(); });
}

// The client must already be held by a shared_ptr, or the weak reference is empty and nothing
// starts. The same happens if it is destroyed before the task runs.
void MediaClient::start(QueuePtr callbackQueue, QueuePtr audioQueue, Handler handler) {
    std::weak_ptr<MediaClient> weak = weak_from_this();
    queue_->post([weak, callbackQueue = std::move(callbackQueue), audioQueue = std::move(audioQueue),
                  handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->performStart(std::move(callbackQueue), std::move(audioQueue), std::move(handler));
    });
}

void MediaClient::performStart(QueuePtr callbackQueue, QueuePtr audioQueue, Handler handler) {
    // Later calls are ignored, even after stop(), which does not reset the flag.
    if (started_) return;
    started_ = true;
    callbackQueue_ = std::move(callbackQueue);
    audioQueue_ = std::move(audioQueue);
    handler_ = std::move(handler);

    // The client owns the transport, so a strong reference in these handlers could form a cycle
    // and keep both alive.
    std::weak_ptr<MediaClient> weak = weak_from_this();
    MediaClientTransport::Handlers handlers;
    handlers.ready = [weak] {
        if (auto self = weak.lock(); self && self->handler_) self->sendSubscribe();
    };
    handlers.failed = [weak](const std::string& reason) {
        if (auto self = weak.lock()) self->emit(Failed{reason});
    };
    handlers.datagram = [weak](std::span<const std::uint8_t> datagram) {
        if (auto self = weak.lock(); self && self->handler_) self->handleDatagram(datagram);
    };
    transport_->start(std::move(handlers));
    // Covers a transport that is ready by now, so the first subscribe need not wait for the timer.
    if (transport_->isReady()) sendSubscribe();
    scheduleSubscribe(queue_->now() + subscribeInterval);
}

void MediaClient::stop() {
    std::weak_ptr<MediaClient> weak = weak_from_this();
    // Events already posted still arrive after this, because each holds its own copy of the
    // handler.
    queue_->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->timer_.cancel();
        self->timer_ = Timer();
        self->handler_ = nullptr;
        self->transport_->cancel();
    });
}

// The next time is counted from the planned one, not from when the task ran, so delays do not add
// up: planned for 10.0 s but run at 10.2 s, the next wait is 0.8 s.
void MediaClient::scheduleSubscribe(TimePoint at) {
    std::weak_ptr<MediaClient> weak = weak_from_this();
    timer_ = queue_->postAfter(at - queue_->now(), [weak, at] {
        auto self = weak.lock();
        if (!self || !self->handler_) return;
        self->sendSubscribe();
        self->scheduleSubscribe(at + subscribeInterval);
    });
}

void MediaClient::sendSubscribe() {
    if (!transport_->isReady()) return;
    // The number is claimed before sealing, so a failed seal leaves a gap and no number is used
    // twice. When another user of the counter gets in first, the exchange reloads `seq` and the
    // limit is tested again.
    std::uint64_t seq = subscribeCounter_->load();
    do {
        // The largest value is never used: an exhausted counter stays exhausted and never wraps.
        if (seq == std::numeric_limits<std::uint64_t>::max()) return;
    } while (!subscribeCounter_->compare_exchange_weak(seq, seq + 1));

    // A subscribe has no payload, so the packet is just the overhead.
    Bytes datagram(MediaPacket::overhead);
    try {
        MediaPacket::sealInPlace(datagram, MediaPacketHeader{MediaPacketType::subscribe, sessionID_, seq}, sealer_);
    } catch (const std::exception&) {
        return; // this one is lost; the next follows in a second
    }
    transport_->send(datagram);
    ++counters_.subscribesSent;
}

void MediaClient::handleDatagram(std::span<const std::uint8_t> datagram) {
    ++counters_.datagrams;
    MediaPacket::Opened opened;
    try {
        opened = MediaPacket::open(datagram, opener_);
    } catch (const std::exception&) {
        ++counters_.unopened;
        return;
    }
    if (opened.header.sessionID != sessionID_) {
        ++counters_.foreign;
        return;
    }
    switch (opened.header.type) {
    case MediaPacketType::subscribe:
        // Subscribes are what this side sends, so one that arrives is counted and dropped.
        ++counters_.foreign;
        return;
    case MediaPacketType::video:
        handleVideoChunk(opened.payload, datagram.size());
        return;
    case MediaPacketType::audio: {
        // Asked only after the packet has opened and its session matched, so unrelated traffic
        // cannot affect the window.
        if (!audioWindow_.accept(opened.header.seq)) {
            ++counters_.duplicateAudio;
            return;
        }
        // Audio shares the callback queue when no queue of its own was given.
        const QueuePtr& queue = audioQueue_ ? audioQueue_ : callbackQueue_;
        if (!handler_ || !queue) return;
        queue->post([handler = handler_, event = Event(Audio{std::move(opened.payload), opened.header.seq})]() mutable {
            handler(std::move(event));
        });
        return;
    }
    }
}

void MediaClient::handleVideoChunk(std::span<const std::uint8_t> chunk, std::size_t wireSize) {
    const auto frameID = readUInt32BigEndian(chunk, 0);
    if (!frameID) return;
    // Counts whole datagrams, overhead included, before the assembler sees the chunk, so the one
    // that completes a frame is part of its total: 1200, 1200 and 500 bytes give 2900.
    pendingBytes_[*frameID] += static_cast<std::int64_t>(wireSize);

    auto completed = assembler_.add(chunk);
    if (completed) {
        const std::uint32_t done = completed->frameID;
        std::int64_t wireBytes = 0;
        if (auto found = pendingBytes_.find(done); found != pendingBytes_.end()) wireBytes = found->second;
        // Drops the finished frame along with all older ones. A late chunk of an old frame can add
        // an entry again, which stays until the next completion or the size limit below.
        std::erase_if(pendingBytes_, [done](const auto& entry) { return !VideoFrameAssembler::isNewer(entry.first, done); });
        // A record that cannot be parsed costs only its own frame; reception goes on.
        try {
            auto frame = EncodedVideoFrame::fromSerialized(completed->record);
            ++counters_.frames;
            emit(Frame{std::move(frame), done, wireBytes});
        } catch (const std::exception&) {
            ++counters_.malformedFrames;
        }
    } else if (pendingBytes_.size() > maxTrackedFrameIDs) {
        const std::uint32_t current = *frameID;
        std::erase_if(pendingBytes_, [current](const auto& entry) {
            // Unsigned wrap-around keeps this right when frame IDs pass zero. If the limit were
            // 100 and the current ID 5, ID 4294967201 would give 0 and go, while 4294967202 would
            // give 1 and stay.
            return static_cast<std::int32_t>(entry.first - current + static_cast<std::uint32_t>(maxTrackedFrameIDs)) <= 0;
        });
    }
    // Sizes are copied into atomics so that statistics() need not touch the containers.
    counters_.pendingFrames = assembler_.pending.size();
    counters_.trackedFrameIDs = pendingBytes_.size();
}

// Without a handler or callback queue the event is dropped. The handler is copied into the task,
// so a stop() in the meantime cannot pull it away.
void MediaClient::emit(Event event) {
    if (!handler_ || !callbackQueue_) return;
    callbackQueue_->post([handler = handler_, event = std::move(event)]() mutable { handler(std::move(event)); });
}

MediaClient::Statistics MediaClient::statistics() const {
    // Each counter is loaded separately, so the values may be from slightly different moments.
    return Statistics{counters_.datagrams.load(),      counters_.unopened.load(),        counters_.foreign.load(),
                      counters_.duplicateAudio.load(), counters_.frames.load(),          counters_.malformedFrames.load(),
                      counters_.subscribesSent.load(), counters_.pendingFrames.load(), counters_.trackedFrameIDs.load()};
}

} // namespace ombrel
