#pragma once

#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velvane {

// A power or session request that nothing carried out, with the reason.
class PowerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's power and session services: keeping the display awake, sleeping, locking, and
// the notice that the system is about to sleep. Called on the main queue.
class PowerManagement {
public:
    using InhibitHandle = std::uint32_t;

    virtual ~PowerManagement() = default;

    // Keeps the display from blanking or locking for idleness until released. None when nothing
    // took the request.
    virtual std::optional<InhibitHandle> inhibitIdle(std::string_view reason) = 0;
    virtual void releaseIdle(InhibitHandle handle) = 0;

    // Asks the system to suspend and returns without waiting for it. Throws PowerError when the
    // request could not be made or was refused.
    virtual void suspend() = 0;

    // Locks the user's session. Returns only once the lock was seen to happen; throws PowerError
    // when nothing locked it (never assumes a lock that no one performed). May wait up to about a
    // second for the locker to report.
    virtual void lockSession() = 0;

    // `willSleep` runs on `queue` each time the system is about to sleep; the system waits for it
    // (up to its own delay limit) before sleeping. Passing an empty handler stops watching.
    virtual void watchSleep(ombrel::QueuePtr queue, std::function<void()> willSleep) = 0;
};

} // namespace velvane
