#pragma once

#include "Ombrel/runtime/Queue.hpp"

#include <asio/any_io_executor.hpp>

#include <functional>

namespace ombrel {

// A one-shot timer on the steady clock whose work runs through `executor`: the postAfter of every
// Asio-backed queue. Cancelling from any thread reaches the Asio timer on the executor, never
// touching it from the cancelling thread.
Timer startSteadyTimer(const asio::any_io_executor& executor, Duration delay, std::function<void()> work);

} // namespace ombrel
