/*
 * Maps the queue operations onto one Asio strand, which serializes posted items, continuations and
 * timer work alike. Both timer kinds receive the strand as their executor, so their handlers never
 * overlap other work of this queue.
 */
#include "Ombrel/runtime/StrandQueue.hpp"
#include "Ombrel/runtime/SleepCountingTimer.hpp"
#include "Ombrel/runtime/SteadyTimer.hpp"

#include <asio/defer.hpp>
#include <asio/post.hpp>

namespace ombrel {

StrandQueue::StrandQueue(asio::io_context& context, std::string label, const Clock& clock)
    : context_(context), strand_(asio::make_strand(context)), label_(std::move(label)), clock_(clock) {}

void StrandQueue::post(std::function<void()> work) {
    asio::post(strand_, std::move(work));
}

void StrandQueue::postContinuation(std::function<void()> work) {
    asio::defer(strand_, std::move(work));
}

Timer StrandQueue::postAfter(Duration delay, std::function<void()> work) {
    return startSteadyTimer(strand_, delay, std::move(work));
}

Timer StrandQueue::postAfterCountingSleep(Duration delay, std::function<void()> work) {
    return startSleepCountingTimer(strand_, delay, std::move(work));
}

bool StrandQueue::isCurrent() const {
    // True only inside a handler of this strand; being on a thread of the pool is not enough.
    return strand_.running_in_this_thread();
}

} // namespace ombrel
