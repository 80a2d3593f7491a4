#include "Ombrel/runtime/RunLoopQueue.hpp"
#include "Ombrel/runtime/SleepCountingTimer.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace ombrel {

RunLoopQueue::RunLoopQueue(std::string label)
    : label_(std::move(label)), guard_(asio::make_work_guard(context_)) {}

void RunLoopQueue::post(std::function<void()> work) {
    asio::post(context_, std::move(work));
}

Timer RunLoopQueue::postAfter(Duration delay, std::function<void()> work) {
    auto state = std::make_shared<Timer::State>();
    auto timer = std::make_shared<asio::steady_timer>(context_, delay);
    std::weak_ptr<asio::steady_timer> weakTimer = timer;
    asio::io_context* context = &context_;
    state->onCancel = [weakTimer, context] {
        asio::post(*context, [weakTimer] {
            if (auto t = weakTimer.lock()) t->cancel();
        });
    };
    timer->async_wait([timer, state, work = std::move(work)](const std::error_code&) {
        if (state->fire()) work();
    });
    return Timer(state);
}

Timer RunLoopQueue::postAfterCountingSleep(Duration delay, std::function<void()> work) {
    return startSleepCountingTimer(context_.get_executor(), delay, std::move(work));
}

bool RunLoopQueue::isCurrent() const {
    return const_cast<asio::io_context&>(context_).get_executor().running_in_this_thread();
}

void RunLoopQueue::run() {
    context_.restart();
    context_.run();
}

void RunLoopQueue::stop() {
    context_.stop();
}

} // namespace ombrel
