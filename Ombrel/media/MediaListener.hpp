#pragma once

#include "Ombrel/media/MediaFlow.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>

namespace ombrel {

// The datagram source under MediaServer: one socket on the media port, its datagrams sorted into
// flows by peer. The UDP implementation is UdpMediaListener; tests drive the server with a fake.
// Every call is made on the server's queue, and every event is delivered there.
class MediaListener {
public:
    struct Ready {
        std::uint16_t port = 0;
    };
    // The listener has stopped for good.
    struct Failed {
        std::string reason;
        bool addressInUse = false;
    };
    // One datagram from `flow`; `isNewFlow` the first time the listener hands that flow over. The
    // bytes are valid only during the call.
    struct Datagram {
        MediaFlowPtr flow;
        bool isNewFlow = false;
        std::span<const std::uint8_t> bytes;
    };
    // A flow that was handed over has been cancelled (by anyone).
    struct FlowEnded {
        MediaFlow* flow = nullptr;
    };
    using Event = std::variant<Ready, Failed, Datagram, FlowEnded>;
    using Handler = std::function<void(const Event&)>;

    virtual ~MediaListener() = default;

    // Starts listening; events follow on the server's queue until cancel().
    virtual void start(Handler handler) = 0;
    // Stops receiving and forgets the handler. Flows stay usable for whoever holds them until they
    // are cancelled; the socket is closed only once nobody can send on it any more.
    virtual void cancel() = 0;
};

} // namespace ombrel
