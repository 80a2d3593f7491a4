/*
 * Reads two permission flags through a probe and tells observers about each one that flipped.
 * Polling is a chain of one-shot timers: a tick refreshes, then schedules the next, so ticks never
 * overlap. Starting and stopping both raise a generation number, which each tick compares with the
 * one it was scheduled under.
 */
#include "Velvane/system/PermissionsMonitor.hpp"

namespace velvane {

struct PermissionsMonitor::Private {};

std::shared_ptr<PermissionsMonitor> PermissionsMonitor::make(PermissionProbe& probe, ombrel::QueuePtr mainQueue) {
    return std::make_shared<PermissionsMonitor>(probe, std::move(mainQueue), Private{});
}

PermissionsMonitor::PermissionsMonitor(PermissionProbe& probe, ombrel::QueuePtr mainQueue, Private)
    : probe_(probe), mainQueue_(std::move(mainQueue)) {}

PermissionsMonitor::ObserverToken PermissionsMonitor::addObserver(Observer observer) {
    return observers_.add(std::move(observer));
}

void PermissionsMonitor::removeObserver(ObserverToken token) { observers_.remove(token); }

void PermissionsMonitor::publish(Permission permission, bool value) {
    observers_.notify(permission, value);
}

void PermissionsMonitor::refresh() {
    const bool screen = probe_.screenCaptureAllowed();
    const bool input = probe_.accessibilityAllowed();
    if (screen != screenRecording_) {
        // Written before publishing, so an observer that asks screenRecording() already gets the
        // new value.
        screenRecording_ = screen;
        publish(Permission::screenRecording, screen);
    }
    if (input != accessibility_) {
        accessibility_ = input;
        publish(Permission::accessibility, input);
    }
}

void PermissionsMonitor::startPolling() {
    if (poll_.isValid()) return;
    ++pollGeneration_;
    schedulePoll();
}

void PermissionsMonitor::schedulePoll() {
    std::weak_ptr<PermissionsMonitor> weak = weak_from_this();
    const std::uint64_t generation = pollGeneration_;
    // The weak pointer keeps a waiting tick from prolonging the monitor's life.
    poll_ = mainQueue_->postAfter(pollInterval, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->pollGeneration_ != generation) return;
        self->refresh();
        // An observer told by refresh() may have stopped this poll (and started another).
        if (self->pollGeneration_ == generation) self->schedulePoll();
    });
}

void PermissionsMonitor::stopPolling() {
    poll_.cancel();
    poll_ = ombrel::Timer();
    // Ends a tick that cancel() came too late for: scheduled under generation 1, it finds 2 and
    // returns without scheduling another.
    ++pollGeneration_;
}

bool PermissionsMonitor::openPrivacyPane(std::string_view anchor) { return probe_.openSettings(anchor); }

} // namespace velvane
