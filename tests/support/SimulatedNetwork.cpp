/*
 * Passes a datagram from one socket's send through deliver to the target's arrive, which puts it
 * with the network's delay on the queue given to start. Sockets own the network while the network
 * holds them weakly, so there is no ownership cycle between them.
 */
#include "support/SimulatedNetwork.hpp"

namespace ombrel {

class SimulatedNetwork::Socket final : public DatagramSocket, public std::enable_shared_from_this<Socket> {
public:
    Socket(std::shared_ptr<SimulatedNetwork> network, SocketAddress address)
        : network_(std::move(network)), address_(std::move(address)) {}

    void start(QueuePtr queue, Handler handler) override {
        // A second start, or one after close, is ignored.
        if (queue_ || closed_) return;
        queue_ = std::move(queue);
        handler_ = std::move(handler);
    }
    using DatagramSocket::send;
    bool send(std::span<const std::uint8_t> datagram, const SocketAddress& destination) override {
        if (closed_) return false;
        // Before start there is no queue to ask for the time, so the log shows a default
        // TimePoint.
        TimePoint now = queue_ ? queue_->now() : TimePoint{};
        return network_->deliver(address_, destination, datagram, now);
    }
    void close() override {
        closed_ = true;
        handler_ = nullptr;
    }
    std::uint16_t localPort() const override { return address_.port(); }

    void arrive(Bytes datagram, SocketAddress from, Duration delay) {
        // A socket that has not been started has no queue, so what reaches it is dropped, not held
        // for later.
        if (closed_ || !queue_) return;
        // The socket may be closed or destroyed while the datagram is under way, so both are
        // checked when the timer fires.
        std::weak_ptr<Socket> weak = weak_from_this();
        queue_->postAfter(delay, [weak, datagram = std::move(datagram), from] {
            auto self = weak.lock();
            if (self && !self->closed_ && self->handler_) self->handler_(datagram, from);
        });
    }

private:
    std::shared_ptr<SimulatedNetwork> network_;
    SocketAddress address_;
    QueuePtr queue_;
    Handler handler_;
    bool closed_ = false;
};

std::shared_ptr<DatagramSocket> SimulatedNetwork::bind(const SocketAddress& address) {
    auto socket = std::make_shared<Socket>(shared_from_this(), address);
    // Binding an address again replaces the entry, so the older socket can still send but new
    // datagrams go to the newer one.
    sockets_[{address.ipText(), address.port()}] = socket;
    return socket;
}

bool SimulatedNetwork::deliver(const SocketAddress& from, const SocketAddress& to, std::span<const std::uint8_t> datagram,
                               TimePoint now) {
    Sent sent{from, to, Bytes(datagram.begin(), datagram.end()), now};
    // Logged before the filter is asked, so dropped datagrams show up in the log too.
    log_.push_back(sent);
    if (filter_ && !filter_(sent)) return true;
    auto found = sockets_.find({to.ipText(), to.port()});
    // An unbound destination still counts as sent, as with UDP, where the sender is not told.
    if (found == sockets_.end()) return true;
    if (auto socket = found->second.lock()) socket->arrive(std::move(sent.datagram), from, delay_);
    return true;
}

std::vector<SimulatedNetwork::Sent> SimulatedNetwork::sent(const SocketAddress& from, const SocketAddress& to) const {
    std::vector<Sent> out;
    for (const auto& entry : log_) {
        if (entry.from == from && entry.to == to) out.push_back(entry);
    }
    return out;
}

} // namespace ombrel
