#pragma once

#include "Ombrel/runtime/Clock.hpp"

#include <optional>

namespace ombrel {

// What a reliable stream last heard and still waits for, in its scheduler's time.
struct StreamActivity {
    TimePoint lastReceive{};
    // When the oldest write whose completion has not run yet was queued.
    std::optional<TimePoint> oldestUntransmittedWrite;
    // The earliest send time among outstanding segments not selectively acknowledged.
    std::optional<TimePoint> oldestUnacknowledgedSend;

    friend bool operator==(const StreamActivity&, const StreamActivity&) = default;
};

} // namespace ombrel
