#pragma once

#include <cstdint>
#include <optional>

namespace ombrel {

// What a reliable stream last heard and still waits for, in nanoseconds of its scheduler's clock.
struct StreamActivity {
    std::uint64_t lastReceive = 0;
    // When the oldest write whose completion has not run yet was queued.
    std::optional<std::uint64_t> oldestUntransmittedWrite;
    // The earliest send time among outstanding segments not selectively acknowledged.
    std::optional<std::uint64_t> oldestUnacknowledgedSend;

    friend bool operator==(const StreamActivity&, const StreamActivity&) = default;
};

} // namespace ombrel
