#include "Ombrel/remote/DispatchStreamScheduler.hpp"

#include <algorithm>
#include <stdexcept>

namespace ombrel {

DispatchStreamScheduler::DispatchStreamScheduler(QueuePtr queue) : queue_(std::move(queue)) {
    if (!queue_) throw std::invalid_argument("DispatchStreamScheduler needs a queue");
}

TimePoint DispatchStreamScheduler::now() const {
    return queue_->now();
}

ScheduledTimer DispatchStreamScheduler::schedule(TimePoint deadline, std::function<void()> handler) {
    const Duration delay = std::max(Duration::zero(), deadline - now());
    // A cancelled queue timer never runs and releases its work, captures included.
    Timer timer = queue_->postAfter(delay, std::move(handler));
    return ScheduledTimer{[timer]() mutable { timer.cancel(); }};
}

} // namespace ombrel
