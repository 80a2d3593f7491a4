/*
 * Arms a boot-time timerfd and waits for it to become readable on the given executor. Expiry and
 * cancellation both end in the same handler, where the phase in Timer::State decides whether the
 * work runs.
 */
#include "Ombrel/runtime/SleepCountingTimer.hpp"

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <sys/timerfd.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <system_error>

namespace ombrel {

Timer startSleepCountingTimer(const asio::any_io_executor& executor, Duration delay, std::function<void()> work) {
    if (delay < Duration::zero()) delay = Duration::zero();
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
    itimerspec spec{};
    const auto count = delay.count();
    // A delay of 1,500,000,000 ns splits into 1 s and 500,000,000 ns.
    spec.it_value.tv_sec = static_cast<time_t>(count / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(count % 1'000'000'000);
    // A zero it_value disarms a timerfd: a zero delay becomes the shortest real one.
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    if (::timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "timerfd_settime");
    }

    // From here the descriptor owns fd and closes it.
    auto descriptor = std::make_shared<asio::posix::stream_descriptor>(executor, fd);
    auto state = std::make_shared<Timer::State>();
    std::weak_ptr<asio::posix::stream_descriptor> weakDescriptor = descriptor;
    // The cancel is posted because the descriptor may only be touched on its executor. The weak
    // pointer makes a late cancel do nothing.
    state->onCancel = [weakDescriptor, executor] {
        asio::post(executor, [weakDescriptor] {
            if (auto d = weakDescriptor.lock()) {
                std::error_code ignored;
                d->cancel(ignored);
            }
        });
    };
    descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                           [descriptor, state, work = std::move(work)](const std::error_code&) {
                               // The error code can be ignored: Timer::cancel() changes the phase
                               // before it aborts the wait, so fire() then returns false.
                               std::error_code ignored;
                               descriptor->close(ignored);
                               if (state->fire()) work();
                           });
    return Timer(state);
}

} // namespace ombrel
