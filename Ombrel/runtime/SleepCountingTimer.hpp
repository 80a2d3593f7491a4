#pragma once

#include "Ombrel/runtime/Queue.hpp"

#include <asio/any_io_executor.hpp>

#include <functional>

namespace ombrel {

// A one-shot timer on the system's boot-time clock, which keeps counting while the machine is
// suspended (the steady clock does not). Waits on a timerfd through `executor`, so the work runs
// wherever that executor runs its handlers. Asio's own timers only know clocks that stop during
// suspend, hence this small piece of our own.
Timer startSleepCountingTimer(const asio::any_io_executor& executor, Duration delay, std::function<void()> work);

} // namespace ombrel
