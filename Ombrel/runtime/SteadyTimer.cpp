#include "Ombrel/runtime/SteadyTimer.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <memory>

namespace ombrel {

Timer startSteadyTimer(const asio::any_io_executor& executor, Duration delay, std::function<void()> work) {
    auto state = std::make_shared<Timer::State>();
    auto timer = std::make_shared<asio::steady_timer>(executor, delay);
    std::weak_ptr<asio::steady_timer> weakTimer = timer;
    state->onCancel = [weakTimer, executor] {
        asio::post(executor, [weakTimer] {
            if (auto t = weakTimer.lock()) t->cancel();
        });
    };
    timer->async_wait([timer, state, work = std::move(work)](const std::error_code&) {
        if (state->fire()) work();
    });
    return Timer(state);
}

} // namespace ombrel
