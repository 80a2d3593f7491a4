/*
 * Turns the settings into setsockopt calls on the raw descriptor, through one path shared by
 * connected sockets and acceptors. The results are dropped, so a caller never learns which options
 * took effect. connectionTimeout and maxUnsentBytes are not socket options here and are left to
 * other code.
 */
#include "Ombrel/control/ControlTCPParameters.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace ombrel {
namespace {

void setOption(int fd, int level, int name, int value) {
    // Refused options are skipped on purpose (see the header).
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

void applyToDescriptor(const ControlTCPParameters& p, int fd) {
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, p.noDelay ? 1 : 0);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, p.keepalive ? 1 : 0);
    if (p.keepalive) {
        setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, p.keepaliveIdleSeconds);
        setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, p.keepaliveIntervalSeconds);
        setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, p.keepaliveProbeCount);
    }
    // TCP_USER_TIMEOUT counts in milliseconds, unlike the keepalive times in seconds: the default
    // 15 s is passed as 15000.
    auto dropMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(p.connectionDropTime).count();
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(dropMilliseconds));
}

} // namespace

void ControlTCPParameters::apply(asio::ip::tcp::socket& socket) const {
    // A closed socket has no valid descriptor, so it is left alone without an error.
    if (socket.is_open()) applyToDescriptor(*this, socket.native_handle());
}

void ControlTCPParameters::apply(asio::ip::tcp::acceptor& acceptor) const {
    // Accepted sockets inherit these on Linux; each accepted socket gets them again anyway.
    if (acceptor.is_open()) applyToDescriptor(*this, acceptor.native_handle());
}

} // namespace ombrel
