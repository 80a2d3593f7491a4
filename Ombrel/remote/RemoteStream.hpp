#pragma once

#include "Ombrel/control/ControlTransport.hpp"
#include "Ombrel/remote/ReliableStream.hpp"
#include "Ombrel/remote/SocketAddress.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ombrel {

// One reliable stream over a punched path, offered as the byte stream under a control
// connection. The stream lives on the endpoint's queue and the control connection on its own:
// every request hops onto the stream's queue and every answer onto the queue given to start().
// Only where nothing was started yet is a send completion called on the stream's queue.
class RemoteStream final : public ControlTransport, public std::enable_shared_from_this<RemoteStream> {
public:
    using Observer = std::function<void(const ReliableStream::Event&)>;

    // Becomes the stream's event handler (held weakly). Call on `streamQueue`.
    static std::shared_ptr<RemoteStream> create(SocketAddress remoteAddress, std::uint64_t connectionID,
                                                std::shared_ptr<ReliableStream> stream, QueuePtr streamQueue);

    // The peer address the stream was made for; it stays when the path moves later.
    const SocketAddress& remoteAddress() const { return remoteAddress_; }
    std::uint64_t connectionID() const { return connectionID_; }

    std::optional<std::string> remoteHost() const override;
    void start(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler) override;
    void send(Bytes content, SendCompletion completion) override;
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override;
    void cancel() override;

    // The stream's activity, handed to `body` on the stream's queue.
    void activity(std::function<void(StreamActivity)> body);

    // Internal listeners, called on the stream's queue before the stream's own handling, also
    // after cancellation. Call on the stream's queue.
    void addObserver(Observer observer) { observers_.push_back(std::move(observer)); }
    const std::shared_ptr<ReliableStream>& stream() const { return stream_; }

    static TransportError transportError(ReliableStreamError error);

private:
    struct PendingReceive {
        std::size_t maximumLength = 0;
        ReceiveCompletion completion;
    };

    RemoteStream(SocketAddress remoteAddress, std::uint64_t connectionID, std::shared_ptr<ReliableStream> stream,
                 QueuePtr streamQueue);

    void performStart(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler);
    void performSend(Bytes content, SendCompletion completion);
    void performCancel();
    void handleStreamEvent(const ReliableStream::Event& event);
    void servePendingReceive();
    void toCallback(std::function<void()> work);

    const SocketAddress remoteAddress_;
    const std::uint64_t connectionID_;
    const std::shared_ptr<ReliableStream> stream_;
    const QueuePtr streamQueue_;

    // Everything below lives on the stream's queue.
    QueuePtr callbackQueue_;
    StateHandler stateHandler_;
    ViabilityHandler viabilityHandler_;
    std::optional<PendingReceive> pendingReceive_;
    std::vector<std::function<void()>> unstartedSendCompletions_;
    bool isCancelled_ = false;
    std::vector<Observer> observers_;
};

} // namespace ombrel
