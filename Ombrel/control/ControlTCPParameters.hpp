#pragma once

#include "Ombrel/runtime/Clock.hpp"

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <system_error>

namespace ombrel {

// The TCP settings of every control link, outgoing and listening. There is no TLS: the control
// channel seals its own frames. Dead peers are noticed by keepalive (probes after 5 s of silence,
// 2 s apart, 4 of them) or when sent data stays unacknowledged for 15 s.
struct ControlTCPParameters {
    bool noDelay = true;
    bool keepalive = true;
    int keepaliveIdleSeconds = 5;
    int keepaliveIntervalSeconds = 2;
    int keepaliveProbeCount = 4;
    Duration connectionDropTime = std::chrono::seconds(15);
    Duration connectionTimeout = std::chrono::seconds(8);
    // The most bytes that may wait to be sent: a peer that stops reading ends the connection once
    // more would wait, instead of growing this process. Room for two of the largest frames.
    std::size_t maxUnsentBytes = 32 * 1024 * 1024;

    // Applies the socket options to an open socket. Options the system refuses are skipped: the
    // link works without them, only slower to notice a dead peer.
    void apply(asio::ip::tcp::socket& socket) const;
    void apply(asio::ip::tcp::acceptor& acceptor) const;
};

} // namespace ombrel
