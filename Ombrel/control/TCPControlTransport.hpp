#pragma once

#include "Ombrel/control/ControlTCPParameters.hpp"
#include "Ombrel/control/ControlTransport.hpp"
#include "Ombrel/control/NetworkEndpoint.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace ombrel {

class StrandQueue;

// A control transport over one TCP connection: either accepted by a listener, or made to a host
// and port when it is started. Nothing touches the network before start().
//
// The transport lives on the strand queue it is made with: its socket completes there, and start()
// is given that same queue (queue()), which its owner makes its own.
//
// Every call order the interface allows is safe:
// - cancel() and remoteHost() may come from any thread at any time, before start() too. A
//   transport cancelled before start() reports `cancelled` (and fails whatever was asked of it) on
//   the queue start() is given; one never started tells nobody.
// - send() and receive() before start() come from the thread that will call start(); they are held
//   until the connection is ready, or failed once it is cancelled or fails. After start() they,
//   like every handler and completion, run on the queue.
// - A second start() is ignored.
class TCPControlTransport final : public ControlTransport,
                                  public std::enable_shared_from_this<TCPControlTransport> {
public:
    // Wraps an accepted socket of `queue`'s context.
    static std::shared_ptr<TCPControlTransport> accepted(std::shared_ptr<StrandQueue> queue, asio::ip::tcp::socket socket,
                                                         ControlTCPParameters parameters = {});
    // A connection to `endpoint`, resolved and opened on start.
    static std::shared_ptr<TCPControlTransport> connecting(std::shared_ptr<StrandQueue> queue, NetworkEndpoint endpoint,
                                                           ControlTCPParameters parameters = {});
    ~TCPControlTransport() override;

    // The peer this transport was made for: the address that connected, or the endpoint to reach.
    std::optional<NetworkEndpoint> endpoint() const override { return endpoint_; }
    QueuePtr queue() const override;

    std::optional<std::string> remoteHost() const override;
    // A queue other than queue() is a programming error: std::invalid_argument.
    void start(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler) override;
    void send(Bytes content, SendCompletion completion) override;
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override;
    void cancel() override;
    // Before start only: drops the connection with a reset, leaving no closing state behind on
    // this end (a listener's refusal).
    void resetNow();

    struct Private;
    TCPControlTransport(std::shared_ptr<StrandQueue> queue, std::optional<asio::ip::tcp::socket> socket,
                        std::optional<NetworkEndpoint> endpoint, ControlTCPParameters parameters, Private);

private:
    enum class Phase { unstarted, connecting, ready, failed, cancelled };

    template <class Handler>
    auto onStrand(Handler handler) const;
    void connectNow();
    template <class Completion>
    void connectDirectly(const asio::ip::tcp::endpoint& target, Completion onConnect);
    void connected();
    void fail(TransportError error);
    void cancelOnQueue();
    void readNow();
    // Delivers what the waiting read put in its buffer (`inBuffer` bytes), then reads on at once
    // while `moreWaiting` says the socket may hold more.
    void readAvailable(std::error_code ec, std::size_t inBuffer, bool moreWaiting);
    void writeNext();
    // Fails a send on a later turn, after the completion of the write in progress if there is one.
    void failLater(SendCompletion completion, TransportError error);
    void reportState(ControlTransportState state);
    void failPending(const TransportError& error);

    const std::shared_ptr<StrandQueue> strand_;
    asio::ip::tcp::socket socket_;
    asio::ip::tcp::resolver resolver_;
    ControlTCPParameters parameters_;
    std::optional<NetworkEndpoint> endpoint_;
    bool accepted_;

    // Everything below lives on the queue once started.
    QueuePtr queue_; // strand_ once started
    StateHandler stateHandler_;
    ViabilityHandler viabilityHandler_;
    Phase phase_ = Phase::unstarted;
    Timer connectTimer_;
    struct Write {
        Bytes content;
        SendCompletion completion;
    };
    std::deque<Write> writes_;
    bool writing_ = false;
    // Sends failed while a write was in progress, completed right after it, in order.
    struct LateFailure {
        SendCompletion completion;
        TransportError error;
    };
    std::vector<LateFailure> lateFailures_;
    // Bytes handed to send() and not yet written, the one being written included.
    std::size_t unsentBytes_ = 0;
    std::optional<std::size_t> pendingReadLength_;
    ReceiveCompletion pendingRead_;
    // Waiting for the socket to become readable, with a small buffer for what arrives then: most
    // control messages fit in it, and an idle connection holds no more. Reads that go on at once
    // make a buffer for the bytes that have arrived.
    bool reading_ = false;
    std::array<std::uint8_t, 4096> waitingReadBuffer_;
    // A read's completion is running: a read it asks for is taken by the loop that called it.
    bool delivering_ = false;
    // The most bytes read in one turn of the queue before the reader yields to other work.
    static constexpr std::size_t maxReadPerTurn = 1024 * 1024;

    mutable std::mutex mutex_; // guards the three below, which cancel() and remoteHost() reach from any thread
    std::optional<std::string> remoteHost_;
    bool cancelledBeforeStart_ = false;
};

} // namespace ombrel
