/*
 * Runs posted and timed work on the thread inside run(), through one Asio context. The work guard
 * keeps run() waiting while nothing is queued, until stop().
 */
#include "Ombrel/runtime/RunLoopQueue.hpp"
#include "Ombrel/runtime/SleepCountingTimer.hpp"
#include "Ombrel/runtime/SteadyTimer.hpp"

#include <asio/post.hpp>

namespace ombrel {

RunLoopQueue::RunLoopQueue(std::string label)
    : label_(std::move(label)), guard_(asio::make_work_guard(context_)) {}

void RunLoopQueue::post(std::function<void()> work) {
    asio::post(context_, std::move(work));
}

Timer RunLoopQueue::postAfter(Duration delay, std::function<void()> work) {
    return startSteadyTimer(context_.get_executor(), delay, std::move(work));
}

Timer RunLoopQueue::postAfterCountingSleep(Duration delay, std::function<void()> work) {
    return startSleepCountingTimer(context_.get_executor(), delay, std::move(work));
}

bool RunLoopQueue::isCurrent() const {
    return const_cast<asio::io_context&>(context_).get_executor().running_in_this_thread();
}

void RunLoopQueue::run() {
    // After stop() the context stays stopped and run() would return at once; restart() clears
    // that, so the loop can be entered again.
    context_.restart();
    context_.run();
}

void RunLoopQueue::stop() {
    context_.stop();
}

} // namespace ombrel
