/*
 * Gives the media tests key sets, sealed subscribes and in-memory carriers. FakeListener feeds a
 * server: a test makes a flow, and deliver posts its datagram to the server's queue, where the
 * handler gets it. FakeFlow records what is sent on it, batch by batch, and reports its cancelling
 * back through the listener. FakeClientTransport plays the carrier for a client, but its test-side
 * calls run the handlers directly, so the caller must choose the queue.
 */
#pragma once

// Stand-ins for the media port and the phone's carrier, driven by tests on simulated queues.

#include "Ombrel/media/MediaClientTransport.hpp"
#include "Ombrel/media/MediaListener.hpp"
#include "Ombrel/media/MediaPacket.hpp"
#include "Ombrel/crypto/SessionKeys.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <array>
#include <functional>
#include <set>
#include <string>
#include <memory>
#include <vector>

namespace ombrel::testing {

inline SessionKey keyOf(std::uint8_t fill) {
    std::array<std::uint8_t, SessionKey::size> bytes;
    bytes.fill(fill);
    return SessionKey(bytes);
}

// The two ends of one session: each end's media send key is the other's receive key.
struct KeyPair {
    // Takes four consecutive fill values from base; the phone's set swaps the first two and the
    // last two. Bases at least four apart, such as 1, 20 and 40, share no key.
    explicit KeyPair(std::uint8_t base = 1)
        : mac{keyOf(base), keyOf(base + 1), keyOf(base + 2), keyOf(base + 3)},
          phone{keyOf(base + 1), keyOf(base), keyOf(base + 3), keyOf(base + 2)} {}

    SessionKeys mac;
    SessionKeys phone;
};

inline Bytes subscribe(std::uint32_t sessionID, std::uint64_t seq, const SessionKey& key) {
    return MediaPacket::seal({}, MediaPacketHeader{MediaPacketType::subscribe, sessionID, seq}, key);
}

class FakeFlow final : public MediaFlow {
public:
    explicit FakeFlow(std::function<void(FakeFlow*)> onCancel) : onCancel_(std::move(onCancel)) {}

    // Each call becomes one batch, so tests can tell what was sent together. A cancelled flow
    // drops the data without an error.
    void send(std::span<const Bytes> datagrams) override {
        if (cancelled_) return;
        batches.emplace_back(datagrams.begin(), datagrams.end());
    }
    void cancel() override {
        if (cancelled_) return;
        // Set before the callback, so a cancel from inside it returns early and the end is
        // reported once.
        cancelled_ = true;
        onCancel_(this);
    }
    bool isCancelled() const override { return cancelled_; }

    std::vector<Bytes> datagrams() const {
        std::vector<Bytes> all;
        for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }

    std::vector<std::vector<Bytes>> batches;

private:
    std::function<void(FakeFlow*)> onCancel_;
    bool cancelled_ = false;
};

// Hands datagrams to the server on its queue, each from a flow the test names.
class FakeListener final : public MediaListener, public std::enable_shared_from_this<FakeListener> {
public:
    explicit FakeListener(QueuePtr queue) : queue_(std::move(queue)) {}

    void start(Handler handler) override {
        handler_ = std::move(handler);
        handler_(Ready{47470});
    }
    void cancel() override {
        cancelled = true;
        handler_ = nullptr;
    }

    std::shared_ptr<FakeFlow> makeFlow() {
        std::weak_ptr<FakeListener> weak = weak_from_this();
        // Posting the end, rather than calling the handler here, keeps a server that cancels a
        // flow from being re-entered in the middle of its own work. The weak pointer lets the
        // listener go while flows remain.
        return std::make_shared<FakeFlow>([weak, queue = queue_](FakeFlow* flow) {
            queue->post([weak, flow] {
                if (auto self = weak.lock(); self && self->handler_) self->handler_(FlowEnded{flow});
            });
        });
    }

    void deliver(const std::shared_ptr<FakeFlow>& flow, Bytes datagram) {
        std::weak_ptr<FakeListener> weak = weak_from_this();
        queue_->post([weak, flow, datagram = std::move(datagram)] {
            // Checked when the item runs, not when it is posted, so a cancel that happens in
            // between still stops the datagram.
            auto self = weak.lock();
            if (!self || !self->handler_ || flow->isCancelled()) return;
            const bool isNew = self->seen_.insert(flow.get()).second;
            self->handler_(Datagram{flow, isNew, datagram});
        });
    }

    void failWith(std::string reason, bool addressInUse) {
        queue_->post([this, reason, addressInUse] {
            if (handler_) handler_(Failed{reason, addressInUse});
        });
    }

    bool cancelled = false;

private:
    QueuePtr queue_;
    Handler handler_;
    // Flows are known by address and are not removed, so isNew is true only for a flow's first
    // datagram.
    std::set<const MediaFlow*> seen_;
};

// The phone's carrier. `readyAtStart` stands for the away-from-home path, which can send at once;
// otherwise the test says when the flow is ready.
class FakeClientTransport final : public MediaClientTransport {
public:
    explicit FakeClientTransport(bool readyAtStart) : ready_(readyAtStart) {}

    void start(Handlers handlers) override { handlers_ = std::move(handlers); }
    bool isReady() const override { return ready_ && !cancelled; }
    void send(std::span<const std::uint8_t> datagram) override { sent.emplace_back(datagram.begin(), datagram.end()); }
    void cancel() override {
        cancelled = true;
        handlers_ = Handlers{};
    }

    // Test side; call on the client's queue (or between items of the simulated clock).
    void becomeReady() {
        // Set first, so isReady() already answers true inside the callback, where a client may
        // want to send.
        ready_ = true;
        if (handlers_.ready) handlers_.ready();
    }
    void failWith(const std::string& reason) {
        ready_ = false;
        if (handlers_.failed) handlers_.failed(reason);
    }
    void deliver(const Bytes& datagram) {
        if (handlers_.datagram) handlers_.datagram(datagram);
    }

    // Opening throws on a datagram the key does not fit, so a returned list also proves that each
    // one was sealed properly.
    std::vector<std::uint64_t> sentSubscribeNumbers(const SessionKey& macReceiveKey) const {
        std::vector<std::uint64_t> numbers;
        for (const auto& datagram : sent) numbers.push_back(MediaPacket::open(datagram, macReceiveKey).header.seq);
        return numbers;
    }

    std::vector<Bytes> sent;
    bool cancelled = false;

private:
    Handlers handlers_;
    bool ready_;
};

} // namespace ombrel::testing
