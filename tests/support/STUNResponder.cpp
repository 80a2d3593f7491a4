/*
 * Answers STUN Binding requests on a UDP socket until destroyed, counting replies and ignoring
 * other datagrams.
 */
#include "support/STUNResponder.hpp"

#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/STUNResponses.hpp"

namespace ombrel::testing {

STUNResponder::STUNResponder(ThreadPool& pool, std::uint16_t port) : socket_(UDPSocket::open(pool, port)) {
    // The handler holds its socket weakly to avoid a cycle, and shares the counter so it can
    // outlive this object.
    std::weak_ptr<UDPSocket> weak = socket_;
    socket_->start(pool.makeQueue("STUNResponder"), [weak, answered = answered_](Bytes datagram, SocketAddress from) {
        auto id = stunRequestID(datagram);
        auto socket = weak.lock();
        if (!id || !socket) return;
        socket->send(stunBindingSuccess(*id, from), from);
        ++*answered;
    });
}

STUNResponder::~STUNResponder() {
    socket_->close();
}

} // namespace ombrel::testing
