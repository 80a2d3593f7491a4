#pragma once

#include "Ombrel/remote/DatagramSocket.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ombrel {

// Datagram sockets on one flat network in virtual time: each socket is bound to an address, and a
// datagram sent to a bound address reaches that socket's queue after the network's delay. A
// filter can drop datagrams; every datagram sent is logged.
class SimulatedNetwork : public std::enable_shared_from_this<SimulatedNetwork> {
public:
    struct Sent {
        SocketAddress from;
        SocketAddress to;
        Bytes datagram;
        TimePoint at;
    };
    // False drops the datagram.
    using Filter = std::function<bool(const Sent&)>;

    explicit SimulatedNetwork(Duration delay = std::chrono::milliseconds(1)) : delay_(delay) {}

    std::shared_ptr<DatagramSocket> bind(const SocketAddress& address);

    void setFilter(Filter filter) { filter_ = std::move(filter); }
    const std::vector<Sent>& log() const { return log_; }
    void clearLog() { log_.clear(); }
    // Datagrams sent from `from` to `to` since the log was last cleared.
    std::vector<Sent> sent(const SocketAddress& from, const SocketAddress& to) const;

private:
    class Socket;
    friend class Socket;

    bool deliver(const SocketAddress& from, const SocketAddress& to, std::span<const std::uint8_t> datagram,
                 TimePoint now);

    Duration delay_;
    Filter filter_;
    std::vector<Sent> log_;
    std::map<std::pair<std::string, std::uint16_t>, std::weak_ptr<Socket>> sockets_;
};

} // namespace ombrel
