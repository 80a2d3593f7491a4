#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ombrel {

// The carrier under a MediaClient: a UDP flow to the host's media port (UdpMediaClientTransport) or
// the away-from-home path of a remote connection. Every call is made on the client's queue and
// every handler is called there, never after cancel().
class MediaClientTransport {
public:
    struct Handlers {
        std::function<void()> ready;                                   // the carrier can send now
        std::function<void(const std::string& reason)> failed;         // it broke; it stays broken
        std::function<void(std::span<const std::uint8_t>)> datagram;   // valid during the call only
    };

    virtual ~MediaClientTransport() = default;

    virtual void start(Handlers handlers) = 0;
    // Whether a datagram sent now can leave. A carrier that is ready from the start answers true
    // without ever calling `ready`.
    virtual bool isReady() const = 0;
    // One datagram, no completion; dropped when it cannot go.
    virtual void send(std::span<const std::uint8_t> datagram) = 0;
    virtual void cancel() = 0;
};

} // namespace ombrel
