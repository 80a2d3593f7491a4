#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/SocketAddress.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace ombrel {

// What a remote endpoint needs of its socket: UDPSocket in production, an in-memory network in
// tests. Datagrams reach the handler on the queue given to start(), in arrival order.
class DatagramSocket {
public:
    // The datagram is valid during the call only.
    using Handler = std::function<void(std::span<const std::uint8_t> datagram, const SocketAddress& source)>;

    virtual ~DatagramSocket() = default;
    virtual void start(QueuePtr queue, Handler handler) = 0;
    // True only when the whole datagram left; never queues, retries or blocks.
    virtual bool send(std::span<const std::uint8_t> datagram, const SocketAddress& destination) = 0;
    // The datagrams in order; how many left. One system call where the socket can do that.
    virtual std::size_t send(std::span<const Bytes> datagrams, const SocketAddress& destination) {
        std::size_t sent = 0;
        for (const auto& datagram : datagrams) sent += send(std::span<const std::uint8_t>(datagram), destination) ? 1 : 0;
        return sent;
    }
    virtual void close() = 0;
    virtual std::uint16_t localPort() const = 0;
};

} // namespace ombrel
