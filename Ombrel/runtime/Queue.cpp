/*
 * Whichever of cancel() and State::fire() first moves the phase out of pending wins; dispatched
 * work runs inline on its own queue.
 */
#include "Ombrel/runtime/Queue.hpp"

namespace ombrel {

void Timer::cancel() {
    if (!state_) return;
    int expected = State::pending;
    if (!state_->phase.compare_exchange_strong(expected, State::cancelled)) return;
    if (state_->onCancel) state_->onCancel();
}

void Queue::dispatch(std::function<void()> work) {
    if (isCurrent()) {
        work();
    } else {
        post(std::move(work));
    }
}

} // namespace ombrel
