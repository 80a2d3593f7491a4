#include "Ombrel/runtime/StrandQueue.hpp"
#include "Ombrel/runtime/SleepCountingTimer.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace ombrel {

StrandQueue::StrandQueue(asio::io_context& context, std::string label, const Clock& clock)
    : context_(context), strand_(asio::make_strand(context)), label_(std::move(label)), clock_(clock) {}

void StrandQueue::post(std::function<void()> work) {
    asio::post(strand_, std::move(work));
}

Timer StrandQueue::postAfter(Duration delay, std::function<void()> work) {
    auto state = std::make_shared<Timer::State>();
    auto timer = std::make_shared<asio::steady_timer>(context_, delay);
    // Cancelling from another thread must not touch the Asio timer there: hop onto the strand.
    std::weak_ptr<asio::steady_timer> weakTimer = timer;
    Strand strand = strand_;
    state->onCancel = [weakTimer, strand] {
        asio::post(strand, [weakTimer] {
            if (auto t = weakTimer.lock()) t->cancel();
        });
    };
    timer->async_wait(asio::bind_executor(
        strand_, [timer, state, work = std::move(work)](const std::error_code&) {
            if (state->fire()) work();
        }));
    return Timer(state);
}

Timer StrandQueue::postAfterCountingSleep(Duration delay, std::function<void()> work) {
    return startSleepCountingTimer(strand_, delay, std::move(work));
}

bool StrandQueue::isCurrent() const {
    return strand_.running_in_this_thread();
}

} // namespace ombrel
