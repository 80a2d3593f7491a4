#pragma once

#include "Ombrel/remote/SocketAddress.hpp"
#include "Ombrel/runtime/Clock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// Where a host can be reached away from home, as it keeps it in the rendezvous store.
struct MacPresence {
    static constexpr Duration staleAfter = std::chrono::seconds(1200);
    // The version hosts publish and phones accept.
    static constexpr std::int64_t currentProtocolVersion = 5;

    std::string macID;
    std::vector<SocketAddress> candidates;
    std::int64_t protocolVersion = 0;
    // When the host last said so; empty when the store kept no time at all (always stale).
    std::optional<WallTime> updatedAt;

    // True once more than `staleAfter` has passed since `updatedAt` (exactly 1200 s is fresh).
    bool isStale(WallTime now) const;

    bool operator==(const MacPresence&) const = default;
};

} // namespace ombrel
