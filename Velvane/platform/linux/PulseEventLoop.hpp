#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

struct pa_mainloop_api;

namespace velvane {

// The event loop the sound server's client library runs on, in place of the library's own. That
// one writes a byte to a wake-up pipe each time the library schedules work, even from the loop's
// own thread, and reads the pipe back on every turn: with a piece of sound handed back to the
// server several times per block, those calls were a large part of a streaming capture's CPU time.
// This loop is woken only by calls from another thread.
//
// One thread runs the loop; the library's calls into it are made on that thread, or on another one
// while it holds the lock the loop was given (the loop releases it only while it waits). Times given
// by the library are wall-clock times, which is what it uses with any loop but its own.
class PulseEventLoop {
public:
    // A time before which the loop does not wait on the descriptors, asked for before each wait
    // (work already due goes first); an empty time point for none.
    using HoldOff = std::function<std::chrono::steady_clock::time_point()>;

    PulseEventLoop(); // throws std::system_error when no wake-up descriptor can be made
    ~PulseEventLoop(); // frees every event left, with its destroy callback
    PulseEventLoop(const PulseEventLoop&) = delete;
    PulseEventLoop& operator=(const PulseEventLoop&) = delete;

    pa_mainloop_api* api();

    // Runs on the calling thread until quit(); `lock` is held on entry and on return.
    void run(std::unique_lock<std::mutex>& lock, const HoldOff& holdOff = {});
    // From the loop's thread, or under the loop's lock from any other.
    void quit();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace velvane
