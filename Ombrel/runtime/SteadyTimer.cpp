#include "Ombrel/runtime/SteadyTimer.hpp"

#include <asio/dispatch.hpp>
#include <asio/steady_timer.hpp>

#include <memory>

namespace ombrel {

Timer startSteadyTimer(const asio::any_io_executor& executor, Duration delay, std::function<void()> work) {
    auto state = std::make_shared<Timer::State>();
    auto timer = std::make_shared<asio::steady_timer>(executor, delay);
    std::weak_ptr<asio::steady_timer> weakTimer = timer;
    // In place when cancelled on the timer's own queue, which owns the timer; from anywhere
    // else on that queue's next turn.
    state->onCancel = [weakTimer, executor] {
        asio::dispatch(executor, [weakTimer] {
            if (auto t = weakTimer.lock()) t->cancel();
        });
    };
    timer->async_wait([timer, state, work = std::move(work)](const std::error_code&) {
        if (state->fire()) work();
    });
    return Timer(state);
}

} // namespace ombrel
