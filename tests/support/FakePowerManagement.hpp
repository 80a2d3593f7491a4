/*
 * Stands in for the machine's power control. Each request raises its counter before any refusal,
 * so refused calls count too. Granted idle holds sit in a set of handles until released, and the
 * handler given to watchSleep runs when a test calls announceSleep.
 */
#pragma once

#include "Velvane/platform/PowerManagement.hpp"

#include <set>
#include <string>

namespace velvane {

// Records every request; never touches the machine. `refuse*` make the matching request fail.
class FakePowerManagement final : public PowerManagement {
public:
    bool refuseInhibit = false;
    bool refuseSuspend = false;
    bool refuseLock = false;
    int inhibitCalls = 0;
    int releaseCalls = 0;
    int suspendCalls = 0;
    int lockCalls = 0;
    std::set<InhibitHandle> held;
    std::string lastReason;
    ombrel::QueuePtr sleepQueue;
    std::function<void()> willSleep;

    std::optional<InhibitHandle> inhibitIdle(std::string_view reason) override {
        ++inhibitCalls;
        lastReason = std::string(reason);
        if (refuseInhibit) return std::nullopt;
        held.insert(next_);
        // Handles count up from 1 and are not reused. A refused request takes none.
        return next_++;
    }
    void releaseIdle(InhibitHandle handle) override {
        ++releaseCalls;
        // An unknown or already released handle changes nothing here, though releaseCalls has gone
        // up.
        held.erase(handle);
    }
    void suspend() override {
        ++suspendCalls;
        if (refuseSuspend) throw PowerError("Suspending is not allowed.");
    }
    void lockSession() override {
        ++lockCalls;
        if (refuseLock) throw PowerError("Nothing locked the session.");
    }
    void watchSleep(ombrel::QueuePtr queue, std::function<void()> handler) override {
        sleepQueue = std::move(queue);
        willSleep = std::move(handler);
    }
    // What the system's will-sleep notice does: runs the handler on its queue.
    void announceSleep() {
        // Posts a copy, so the sleep can be announced again.
        if (sleepQueue && willSleep) sleepQueue->post(willSleep);
    }

private:
    InhibitHandle next_ = 1;
};

} // namespace velvane
