/*
 * Adapts a shared UDPSocket to the DatagramSocket interface by forwarding each call, with no state
 * beyond the pointer.
 */
#pragma once

#include "Ombrel/remote/DatagramSocket.hpp"
#include "Ombrel/remote/UDPSocket.hpp"

#include <memory>

namespace ombrel {

// The endpoint's socket over a real UDPSocket.
class UDPDatagramSocket final : public DatagramSocket {
public:
    explicit UDPDatagramSocket(std::shared_ptr<UDPSocket> socket) : socket_(std::move(socket)) {}
    // Closes explicitly because other owners may keep the UDPSocket alive. A repeated close does
    // nothing.
    ~UDPDatagramSocket() override { socket_->close(); }

    // Takes the viewing form, so the span is valid just while the handler runs.
    void start(QueuePtr queue, Handler handler) override { socket_->startViewing(std::move(queue), std::move(handler)); }
    bool send(std::span<const std::uint8_t> datagram, const SocketAddress& destination) override {
        return socket_->send(datagram, destination);
    }
    std::size_t send(std::span<const Bytes> datagrams, const SocketAddress& destination) override {
        return socket_->send(datagrams, destination);
    }
    void close() override { socket_->close(); }
    std::uint16_t localPort() const override { return socket_->localPort(); }

private:
    std::shared_ptr<UDPSocket> socket_;
};

} // namespace ombrel
