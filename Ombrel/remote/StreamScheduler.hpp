#pragma once

#include "Ombrel/runtime/Clock.hpp"

#include <functional>
#include <utility>

namespace ombrel {

// The handle of one timer of a StreamScheduler. Cancelling stops a handler that has not started;
// later or repeated cancels do nothing. Dropping the handle does not cancel.
struct ScheduledTimer {
    std::function<void()> cancelAction;

    void cancel() const {
        if (cancelAction) cancelAction();
    }
};

// Time and one-shot timers for the transport's state machines (the reliable stream, the hole
// puncher, the STUN client), so that they run unchanged over a simulated clock in tests and over
// a real queue in production. Times are points of one monotonic clock.
class StreamScheduler {
public:
    virtual ~StreamScheduler() = default;
    virtual TimePoint now() const = 0;
    // Runs `handler` at or after `deadline`, never synchronously inside this call.
    virtual ScheduledTimer schedule(TimePoint deadline, std::function<void()> handler) = 0;
};

} // namespace ombrel
