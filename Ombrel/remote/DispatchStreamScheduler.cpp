#include "Ombrel/remote/DispatchStreamScheduler.hpp"

#include <stdexcept>

namespace ombrel {

DispatchStreamScheduler::DispatchStreamScheduler(QueuePtr queue) : queue_(std::move(queue)) {
    if (!queue_) throw std::invalid_argument("DispatchStreamScheduler needs a queue");
}

std::uint64_t DispatchStreamScheduler::now() const {
    auto sinceEpoch = queue_->now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

ScheduledTimer DispatchStreamScheduler::schedule(std::uint64_t deadline, std::function<void()> handler) {
    std::uint64_t current = now();
    // Far deadlines are clamped so that the queue's own time arithmetic cannot overflow.
    constexpr std::uint64_t longest = 365ULL * 24 * 3600 * 1'000'000'000ULL;
    std::uint64_t wait = deadline > current ? deadline - current : 0;
    if (wait > longest) wait = longest;
    Duration delay(static_cast<Duration::rep>(wait));
    // A cancelled queue timer never runs and releases its work, captures included.
    Timer timer = queue_->postAfter(delay, std::move(handler));
    return ScheduledTimer{[timer]() mutable { timer.cancel(); }};
}

} // namespace ombrel
