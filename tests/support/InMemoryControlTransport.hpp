#pragma once

#include "Ombrel/control/ControlTransport.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrel {

// Two connected in-memory control transports for tests on simulated queues. Bytes sent by one
// end arrive at the other end's receive on the next turn of its queue; send completions come
// on the sender's queue. The test can hold or reshape what flows, inject bytes, and make either
// end report states and viability as a real transport would.
class InMemoryControlTransport final : public ControlTransport,
                                       public std::enable_shared_from_this<InMemoryControlTransport> {
public:
    static std::pair<std::shared_ptr<InMemoryControlTransport>, std::shared_ptr<InMemoryControlTransport>>
    makePair(std::optional<std::string> firstHost = "192.0.2.1", std::optional<std::string> secondHost = "192.0.2.2");

    // ControlTransport
    std::optional<std::string> remoteHost() const override { return remoteHost_; }
    void start(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler) override;
    void send(Bytes content, SendCompletion completion) override;
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override;
    void cancel() override;

    // --- Test controls ---
    // Reports `ready` on start (default). When off, the test calls reportReady().
    bool readyOnStart = true;
    // Sends are kept back: not delivered and not completed, as when the peer stops reading.
    void holdSends(bool hold);
    // Each receive hands over at most this many bytes (0: no limit but maximumLength).
    std::size_t readChunkLimit = 0;
    // cancel() reports `cancelled` from inside the call instead of on a later turn of the queue.
    bool reportsCancelAtOnce = false;
    // Sends complete with this error (and deliver nothing) while it is set.
    std::optional<std::string> sendError;
    // Called for each send before delivery; what it returns is delivered instead (nothing: dropped).
    std::function<std::optional<Bytes>(const Bytes&)> interceptor;

    void reportReady();
    void reportFailure(std::string description);
    void reportViability(bool viable);
    // Bytes that arrive as if the peer had sent them.
    void inject(const Bytes& bytes);
    // The peer finishes sending: after the bytes already sent, receive reports completion.
    void finishIncoming();
    // The next receive completes with this error instead of bytes.
    void failIncoming(std::string description);
    // Delivers the sends that holdSends(true) kept back, in order, and completes them.
    void releaseHeldSends();

    const std::vector<Bytes>& sent() const { return sent_; } // everything this end sent, in order
    int startCount() const { return startCount_; }
    int cancelCount() const { return cancelCount_; }
    int cancelledReports() const { return cancelledReports_; }
    bool hasPendingReceive() const { return static_cast<bool>(pendingReceive_); }
    std::size_t lastReceiveMaximum() const { return lastReceiveMaximum_; }
    std::shared_ptr<InMemoryControlTransport> peer() const { return peer_.lock(); }

private:
    void deliver(Bytes bytes);
    void serveReceive();
    void post(std::function<void()> work);

    std::weak_ptr<InMemoryControlTransport> peer_;
    std::optional<std::string> remoteHost_;
    QueuePtr queue_;
    StateHandler stateHandler_;
    ViabilityHandler viabilityHandler_;
    bool cancelled_ = false;
    bool holding_ = false;
    std::deque<std::pair<Bytes, SendCompletion>> held_;
    std::deque<std::uint8_t> incoming_;
    bool incomingFinished_ = false;
    std::optional<std::string> incomingError_;
    ReceiveCompletion pendingReceive_;
    std::size_t pendingMaximum_ = 0;
    std::size_t lastReceiveMaximum_ = 0;
    bool servePosted_ = false;
    std::vector<Bytes> sent_;
    int startCount_ = 0;
    int cancelCount_ = 0;
    int cancelledReports_ = 0;
};

} // namespace ombrel
