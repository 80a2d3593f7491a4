#pragma once

#include <cstdint>
#include <string>

namespace ombrel {

// A peer as a host (an address literal or a name) and a port.
struct NetworkEndpoint {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const NetworkEndpoint&) const = default;
};

} // namespace ombrel
