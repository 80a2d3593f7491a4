#pragma once

#include "Ombrel/control/ControlTCPParameters.hpp"
#include "Ombrel/control/ControlTransport.hpp"
#include "Ombrel/control/NetworkEndpoint.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <deque>
#include <memory>
#include <mutex>

namespace ombrel {

class StrandQueue;

// A control transport over one TCP connection: either accepted by a listener, or made to a host
// and port when it is started. Nothing touches the network before start().
class TCPControlTransport final : public ControlTransport,
                                  public std::enable_shared_from_this<TCPControlTransport> {
public:
    // Wraps an accepted socket.
    static std::shared_ptr<TCPControlTransport> accepted(asio::ip::tcp::socket socket,
                                                         ControlTCPParameters parameters = {});
    // A connection to `endpoint`, resolved and opened on start.
    static std::shared_ptr<TCPControlTransport> connecting(asio::io_context& context, NetworkEndpoint endpoint,
                                                           ControlTCPParameters parameters = {});
    ~TCPControlTransport() override;

    // The peer this transport was made for: the address that connected, or the endpoint to reach.
    std::optional<NetworkEndpoint> endpoint() const { return endpoint_; }

    std::optional<std::string> remoteHost() const override;
    void start(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler) override;
    void send(Bytes content, SendCompletion completion) override;
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override;
    void cancel() override;
    // Before start only: drops the connection with a reset, leaving no closing state behind on
    // this end (a listener's refusal).
    void resetNow();

    struct Private;
    TCPControlTransport(asio::io_context& context, std::optional<asio::ip::tcp::socket> socket,
                        std::optional<NetworkEndpoint> endpoint, ControlTCPParameters parameters, Private);

private:
    enum class Phase { unstarted, connecting, ready, failed, cancelled };

    template <class Handler>
    auto onQueue(Handler handler);
    void connectNow();
    void connected();
    void fail(TransportError error);
    void cancelOnQueue();
    void readNow();
    void readAvailable(std::error_code waitError);
    void writeNext();
    void reportState(ControlTransportState state);
    void failPending(const TransportError& error);

    asio::ip::tcp::socket socket_;
    asio::ip::tcp::resolver resolver_;
    ControlTCPParameters parameters_;
    std::optional<NetworkEndpoint> endpoint_;
    bool accepted_;

    // Everything below lives on the queue once started.
    QueuePtr queue_;
    std::shared_ptr<StrandQueue> strand_;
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
    // Bytes handed to send() and not yet written, the one being written included.
    std::size_t unsentBytes_ = 0;
    std::optional<std::size_t> pendingReadLength_;
    ReceiveCompletion pendingRead_;
    // Waiting for the socket to become readable. No read buffer is held meanwhile: one is made
    // for the bytes that have arrived, so an idle connection costs no buffer.
    bool reading_ = false;

    mutable std::mutex mutex_; // guards queue_ and remoteHost_, which are read from any thread
    std::optional<std::string> remoteHost_;
};

} // namespace ombrel
