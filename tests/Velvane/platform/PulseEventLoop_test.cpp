#include "Velvane/platform/linux/PulseEventLoop.hpp"

#include <gtest/gtest.h>

#include <pulse/mainloop-api.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/time.h>
#include <unistd.h>

using namespace velvane;

namespace {

// A pipe with a byte waiting to be read.
struct ReadablePipe {
    int fds[2]{-1, -1};
    ReadablePipe() {
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], "x", 1), 1);
    }
    ~ReadablePipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int readEnd() const { return fds[0]; }
};

struct Trace {
    std::vector<std::string> steps;
    pa_mainloop_api* api = nullptr;
    pa_io_event* second = nullptr;
};

Trace& traceOf(void* userdata) { return *static_cast<Trace*>(userdata); }

} // namespace

TEST(PulseEventLoop, RunsDeferredWorkThenReadyDescriptorsThenDueTimersAndDestroysEveryEventOnce) {
    Trace trace;
    ReadablePipe first, second;
    {
        PulseEventLoop loop;
        pa_mainloop_api* api = loop.api();
        trace.api = api;

        // A deferred event runs before any wait, until it disables itself.
        pa_defer_event* defer = api->defer_new(
            api,
            [](pa_mainloop_api* a, pa_defer_event* e, void* t) {
                traceOf(t).steps.push_back("defer");
                a->defer_enable(e, 0);
            },
            &trace);
        api->defer_set_destroy(defer, [](pa_mainloop_api*, pa_defer_event*, void* t) {
            traceOf(t).steps.push_back("defer destroyed");
        });

        // Both descriptors are ready at once; the first one's callback frees the second, which must
        // then not be called, and arms a timer that is already due, which ends the loop.
        pa_io_event* io = api->io_new(
            api, first.readEnd(), PA_IO_EVENT_INPUT,
            [](pa_mainloop_api* a, pa_io_event* e, int fd, pa_io_event_flags_t flags, void* t) {
                char byte;
                EXPECT_EQ(::read(fd, &byte, 1), 1);
                EXPECT_TRUE(flags & PA_IO_EVENT_INPUT);
                auto& tr = traceOf(t);
                tr.steps.push_back("first readable");
                a->io_free(tr.second);
                a->io_free(e);
                timeval past{};
                ::gettimeofday(&past, nullptr);
                past.tv_sec -= 1;
                a->time_new(
                    a, &past,
                    [](pa_mainloop_api* api, pa_time_event*, const timeval*, void* t) {
                        traceOf(t).steps.push_back("timer");
                        api->quit(api, 0);
                    },
                    t);
            },
            &trace);
        api->io_set_destroy(io, [](pa_mainloop_api*, pa_io_event*, void* t) {
            traceOf(t).steps.push_back("first destroyed");
        });
        trace.second = api->io_new(
            api, second.readEnd(), PA_IO_EVENT_INPUT,
            [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* t) {
                traceOf(t).steps.push_back("second readable");
            },
            &trace);
        api->io_set_destroy(trace.second, [](pa_mainloop_api*, pa_io_event*, void* t) {
            traceOf(t).steps.push_back("second destroyed");
        });
        // Never due: the loop must not wait for it.
        api->time_new(
            api, nullptr, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* t) { traceOf(t).steps.push_back("idle timer"); },
            &trace);

        std::mutex mutex;
        std::unique_lock lock(mutex);
        loop.run(lock);
        EXPECT_TRUE(lock.owns_lock());
    }
    const std::vector<std::string> expected{"defer", "first readable", "first destroyed", "second destroyed", "timer",
                                            "defer destroyed"};
    EXPECT_EQ(trace.steps, expected);
}

// Another thread may call in only while the loop waits with the lock released; the loop must wake
// for it. (A loop that never wakes fails by the suite's time limit.)
TEST(PulseEventLoop, CallsFromAnotherThreadWakeTheWaitingLoop) {
    for (const bool byQuit : {false, true}) {
        SCOPED_TRACE(byQuit ? "a quit" : "a new descriptor that is ready");
        PulseEventLoop loop;
        pa_mainloop_api* api = loop.api();
        std::mutex mutex;
        std::promise<void> waiting;
        bool told = false;
        std::thread runner([&] {
            std::unique_lock lock(mutex);
            loop.run(lock, [&] {
                if (!std::exchange(told, true)) waiting.set_value();
                return std::chrono::steady_clock::time_point{};
            });
        });
        waiting.get_future().wait();

        ReadablePipe pipe;
        bool called = false;
        {
            std::lock_guard lock(mutex); // taken once the loop waits
            if (byQuit) {
                loop.quit();
            } else {
                api->io_new(
                    api, pipe.readEnd(), PA_IO_EVENT_INPUT,
                    [](pa_mainloop_api* a, pa_io_event*, int, pa_io_event_flags_t, void* c) {
                        *static_cast<bool*>(c) = true;
                        a->quit(a, 0);
                    },
                    &called);
            }
        }
        runner.join();
        EXPECT_EQ(called, !byQuit);
    }
}
