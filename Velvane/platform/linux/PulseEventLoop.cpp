/*
 * Implements the event-loop interface of the PulseAudio client library on top of poll(), under a
 * mutex the caller supplies and the loop releases only while it waits. A turn destroys freed
 * events, runs deferred ones, copies the descriptors to watch, waits, then runs due timers and
 * ready descriptors. Other threads may change events while they hold the mutex; an eventfd then
 * wakes the wait, and the readiness it returned is thrown away. Freeing only marks an event, so
 * pointers taken during a turn stay valid until the next one begins.
 */
#include "Velvane/platform/linux/PulseEventLoop.hpp"

#include <pulse/mainloop-api.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

namespace velvane {
// What every kind of event keeps: its loop, what to call, and whether it was freed (it is destroyed,
// destroy callback first, at the start of the loop's next turn, so a freed event never dangles
// during the turn that freed it).
template <typename Callback, typename Destroy>
struct LoopEvent {
    // Kept here because the enable, restart and free functions are given only the event, not the
    // api.
    PulseEventLoop::State* state;
    Callback callback;
    void* userdata;
    Destroy destroy = nullptr;
    bool dead = false;
};
} // namespace velvane

// The library declares these types and leaves them to the loop that implements its interface.
struct pa_io_event : velvane::LoopEvent<pa_io_event_cb_t, pa_io_event_destroy_cb_t> {
    int fd;
    pa_io_event_flags_t events;
};

struct pa_time_event : velvane::LoopEvent<pa_time_event_cb_t, pa_time_event_destroy_cb_t> {
    bool enabled;
    // Means nothing while enabled is false.
    timeval when;
};

struct pa_defer_event : velvane::LoopEvent<pa_defer_event_cb_t, pa_defer_event_destroy_cb_t> {
    bool enabled;
};

namespace velvane {

namespace {

using WallClock = std::chrono::system_clock;

// The library gives timer deadlines as wall-clock times, so they are compared on the system clock,
// while the hold-off uses the steady clock.
WallClock::time_point wallTime(const timeval& tv) {
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
        std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec)));
}

// With no flags the result is 0, yet poll() still reports hang-ups and errors for that descriptor.
short toPoll(pa_io_event_flags_t flags) {
    return static_cast<short>(((flags & PA_IO_EVENT_INPUT) ? POLLIN : 0) | ((flags & PA_IO_EVENT_OUTPUT) ? POLLOUT : 0) |
                              ((flags & PA_IO_EVENT_HANGUP) ? POLLHUP : 0) | ((flags & PA_IO_EVENT_ERROR) ? POLLERR : 0));
}

// POLLNVAL, a descriptor that is not open, has no flag of its own in the library and is passed on
// as an error.
pa_io_event_flags_t fromPoll(short revents) {
    return static_cast<pa_io_event_flags_t>(((revents & POLLIN) ? PA_IO_EVENT_INPUT : 0) |
                                            ((revents & POLLOUT) ? PA_IO_EVENT_OUTPUT : 0) |
                                            ((revents & POLLHUP) ? PA_IO_EVENT_HANGUP : 0) |
                                            ((revents & (POLLERR | POLLNVAL)) ? PA_IO_EVENT_ERROR : 0));
}

// Frees the dead ones (all of them with `everything`), destroy callbacks first, keeping the order
// of the rest.
template <typename Event>
void sweep(pa_mainloop_api* api, std::vector<std::unique_ptr<Event>>& events, bool everything) {
    // Survivors move down into the first free slot: with A dead, B alive and C dead, B lands in
    // slot 0 and the size becomes 1. The dead are deleted when overwritten or cut off by the
    // resize, in both cases after their destroy callback has run.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        Event* e = events[i].get();
        if (!everything && !e->dead) {
            events[kept++] = std::move(events[i]);
            continue;
        }
        if (e->destroy) e->destroy(api, e, e->userdata);
    }
    events.resize(kept);
}

} // namespace

struct PulseEventLoop::State {
    pa_mainloop_api api{};
    int wake = -1;
    bool quit = false;
    bool running = false;
    // Meaningful only while running is true.
    std::thread::id runner;
    // Counts changes made from another thread while the loop waited: the readiness it then saw
    // may belong to events since changed or freed.
    std::uint64_t outsideChanges = 0;
    bool hasDead = false;
    std::vector<std::unique_ptr<pa_io_event>> io;
    std::vector<std::unique_ptr<pa_time_event>> timers;
    std::vector<std::unique_ptr<pa_defer_event>> defers;

    // Called on every change: a loop waiting on another thread must look again.
    void changed() {
        // A change made on the loop's own thread comes from a callback and is seen on the next
        // turn, and before run() nobody waits, so neither needs a wake-up.
        if (!running || std::this_thread::get_id() == runner) return;
        ++outsideChanges;
        const std::uint64_t one = 1;
        // The result can be ignored: the write would block only with the counter near its limit,
        // and then the descriptor is readable anyway.
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }

    static State& of(pa_mainloop_api* a) { return *static_cast<State*>(a->userdata); }

    void sweepDead() {
        if (!hasDead) return;
        // Cleared first, so that an event freed by a destroy callback sets it again and is
        // collected on a later turn.
        hasDead = false;
        sweep(&api, io, false);
        sweep(&api, timers, false);
        sweep(&api, defers, false);
    }

    // Runs each enabled deferred event once; false when none was.
    bool runDefers() {
        bool ran = false;
        // Events added by a callback wait for the next turn (and the vector may grow meanwhile).
        const std::size_t count = defers.size();
        for (std::size_t i = 0; i < count && !quit; ++i) {
            pa_defer_event* e = defers[i].get();
            // Read again for each event, since an earlier callback in this pass may have disabled
            // or freed it.
            if (e->dead || !e->enabled) continue;
            ran = true;
            e->callback(&api, e, e->userdata);
        }
        return ran;
    }

    // Empty when no timer is armed, which lets the poll wait without a limit.
    std::optional<WallClock::time_point> nextDeadline() const {
        std::optional<WallClock::time_point> next;
        for (const auto& e : timers) {
            if (e->dead || !e->enabled) continue;
            const auto when = wallTime(e->when);
            if (!next || when < *next) next = when;
        }
        return next;
    }

    void runDueTimers() {
        // Read once for the pass, so a timer that restarts itself for a later moment is not run
        // twice in it.
        const auto now = WallClock::now();
        const std::size_t count = timers.size();
        for (std::size_t i = 0; i < count && !quit; ++i) {
            pa_time_event* e = timers[i].get();
            if (e->dead || !e->enabled || wallTime(e->when) > now) continue;
            e->enabled = false; // a callback that wants more restarts it
            // A copy, because the callback may restart the timer and overwrite e->when while still
            // reading the time it was given.
            const timeval when = e->when;
            e->callback(&api, e, &when, e->userdata);
        }
    }
};

namespace {

using State = PulseEventLoop::State;

template <typename Event>
void retire(Event* e) {
    e->dead = true;
    e->state->hasDead = true;
}

pa_io_event* ioNew(pa_mainloop_api* a, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb, void* userdata) {
    auto& s = State::of(a);
    s.io.push_back(std::make_unique<pa_io_event>(pa_io_event{{&s, cb, userdata}, fd, events}));
    s.changed();
    return s.io.back().get();
}
void ioEnable(pa_io_event* e, pa_io_event_flags_t events) {
    if (e->events == events) return;
    e->events = events;
    e->state->changed();
}
void ioFree(pa_io_event* e) {
    retire(e);
    e->state->changed();
}
void ioSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) { e->destroy = cb; }

pa_time_event* timeNew(pa_mainloop_api* a, const timeval* tv, pa_time_event_cb_t cb, void* userdata) {
    auto& s = State::of(a);
    s.timers.push_back(
        std::make_unique<pa_time_event>(pa_time_event{{&s, cb, userdata}, tv != nullptr, tv ? *tv : timeval{}}));
    s.changed();
    return s.timers.back().get();
}
void timeRestart(pa_time_event* e, const timeval* tv) {
    e->enabled = tv != nullptr;
    if (tv) e->when = *tv;
    e->state->changed();
}
void timeFree(pa_time_event* e) {
    retire(e);
    e->state->changed();
}
void timeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) { e->destroy = cb; }

pa_defer_event* deferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) {
    auto& s = State::of(a);
    s.defers.push_back(std::make_unique<pa_defer_event>(pa_defer_event{{&s, cb, userdata}, true}));
    s.changed();
    return s.defers.back().get();
}
void deferEnable(pa_defer_event* e, int enable) {
    if (e->enabled == (enable != 0)) return;
    e->enabled = enable != 0;
    // Only enabling needs a wake-up; a disabled deferred event gives a waiting loop nothing to do.
    if (e->enabled) e->state->changed();
}
void deferFree(pa_defer_event* e) {
    retire(e);
    e->enabled = false;
}
void deferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { e->destroy = cb; }

void quitLoop(pa_mainloop_api* a, int) {
    auto& s = State::of(a);
    // Never cleared, so a later run() returns at once.
    s.quit = true;
    s.changed();
}

} // namespace

PulseEventLoop::PulseEventLoop() : state_(std::make_unique<State>()) {
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    auto& api = state_->api;
    // The library passes only the api pointer to the functions below; State::of() finds the state
    // again through this field.
    api.userdata = state_.get();
    api.io_new = ioNew;
    api.io_enable = ioEnable;
    api.io_free = ioFree;
    api.io_set_destroy = ioSetDestroy;
    api.time_new = timeNew;
    api.time_restart = timeRestart;
    api.time_free = timeFree;
    api.time_set_destroy = timeSetDestroy;
    api.defer_new = deferNew;
    api.defer_enable = deferEnable;
    api.defer_free = deferFree;
    api.defer_set_destroy = deferSetDestroy;
    api.quit = quitLoop;
}

// run() must have returned. Events the library never freed are destroyed too, with their destroy
// callbacks.
PulseEventLoop::~PulseEventLoop() {
    auto& s = *state_;
    sweep(&s.api, s.io, true);
    sweep(&s.api, s.timers, true);
    sweep(&s.api, s.defers, true);
    ::close(s.wake);
}

pa_mainloop_api* PulseEventLoop::api() { return &state_->api; }

void PulseEventLoop::quit() { quitLoop(&state_->api, 0); }

// The lock must be held on entry and is held again on return; callbacks run with it held.
void PulseEventLoop::run(std::unique_lock<std::mutex>& lock, const HoldOff& holdOff) {
    auto& s = *state_;
    s.runner = std::this_thread::get_id();
    s.running = true;
    std::vector<pollfd> descriptors;
    std::vector<pa_io_event*> watched;
    while (!s.quit) {
        s.sweepDead();
        // The loop goes on to wait only after a turn in which no deferred event ran.
        if (s.runDefers()) continue;

        descriptors.assign(1, pollfd{s.wake, POLLIN, 0});
        // Slot 0 is the wake descriptor and has no event; the null keeps both vectors on the same
        // indices.
        watched.assign(1, nullptr);
        for (const auto& e : s.io) {
            if (e->dead) continue;
            descriptors.push_back(pollfd{e->fd, toPoll(e->events), 0});
            watched.push_back(e.get());
        }
        const auto deadline = s.nextDeadline();
        const bool timerDue = deadline && *deadline <= WallClock::now();
        // A due timer must not be delayed by a hold. holdOff is then not called, so a hold that it
        // gives out only once is kept for a later turn.
        const auto holdUntil = (holdOff && !timerDue) ? holdOff() : std::chrono::steady_clock::time_point{};
        const std::uint64_t changesBefore = s.outsideChanges;

        // Other threads may now change the event lists. The wait uses its own copies, and the
        // pointers in watched stay good because only this thread sweeps.
        lock.unlock();
        if (holdUntil > std::chrono::steady_clock::now()) std::this_thread::sleep_until(holdUntil);
        int timeout = -1;
        if (deadline) {
            // Computed after the hold, which used up part of the time. Rounding up turns 0.4 ms
            // into 1; rounding down would give 0 and spin until the deadline. A past deadline
            // gives 0, and a distant one is cut to a minute and worked out again next turn.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - WallClock::now()).count();
            timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
        }
        const int ready = ::poll(descriptors.data(), descriptors.size(), timeout);
        lock.lock();

        if (s.quit) break;
        if (descriptors[0].revents) {
            std::uint64_t count;
            // Resets the counter, however many writes it gathered; left unread, it would end every
            // later poll at once.
            [[maybe_unused]] const auto read = ::read(s.wake, &count, sizeof count);
        }
        s.runDueTimers();
        // What changed from outside during the wait is looked at afresh on the next turn.
        if (ready <= 0 || s.outsideChanges != changesBefore) continue;
        for (std::size_t i = 1; i < descriptors.size() && !s.quit; ++i) {
            pa_io_event* e = watched[i];
            // A timer or an earlier callback of this turn may have freed the event; it is still
            // allocated, so its flag can be read.
            if (!descriptors[i].revents || e->dead) continue;
            e->callback(&s.api, e, e->fd, fromPoll(descriptors[i].revents), e->userdata);
        }
    }
    s.running = false;
}

} // namespace velvane
