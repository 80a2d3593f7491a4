// Larger text while connected: displays a signed-in phone watches switch to a larger mode, which
// lingers for a grace period after the last phone stops watching.

#include "Velvane/server/CompanionServer.hpp"

namespace velvane {
namespace {

// Works out which displays should stay in their larger mode and brings the scaler in line.
// reconcileDisplayScaling does this from the current clients, the setting and the timers in
// lingering_, so callers change that state first and then call it. A timer that runs out comes
// back through lingerEnded into the same method.
constexpr std::string_view largerTextKey = "largerTextWhileConnected";

} // namespace

std::set<std::uint32_t> CompanionServer::lingeringDisplays() const {
    std::set<std::uint32_t> displays;
    for (const auto& [display, timer] : lingering_) displays.insert(display);
    return displays;
}

// Observers are notified even when the value is unchanged; saving and reconciling happen only on a
// real change.
void CompanionServer::setLargerTextWhileConnected(bool value) {
    const bool old = largerTextWhileConnected_;
    largerTextWhileConnected_ = value;
    notify(Property::largerTextWhileConnected);
    if (value == old) return;
    defaults_->setBoolean(largerTextKey, value);
    services_.displayScaler->clearFailures();
    reconcileDisplayScaling({});
}

bool CompanionServer::largerTextEnabled() const {
    return largerTextWhileConnected_ && permissions_->screenRecording();
}

std::set<std::uint32_t> CompanionServer::reconcileDisplayScaling(const std::set<std::uint32_t>& restoreNow) {
    const bool enabled = largerTextEnabled();
    std::set<std::uint32_t> wanted;
    if (enabled) {
        for (const auto& client : clients_) {
            if (client.isSignedIn() && client.isStreaming) wanted.insert(client.displayID);
        }
    }
    for (auto it = lingering_.begin(); it != lingering_.end();) {
        // When the feature is off every timer goes, so kept ends up empty and nothing lingers.
        if (!enabled || wanted.count(it->first) || restoreNow.count(it->first)) {
            it->second.cancel();
            it = lingering_.erase(it);
        } else {
            ++it;
        }
    }
    if (enabled) {
        for (std::uint32_t display : services_.displayScaler->changedDisplays()) {
            // Skipping displays that already have a timer matters: otherwise each reconcile would
            // start the grace period afresh.
            if (wanted.count(display) || restoreNow.count(display) || lingering_.count(display)) continue;
            lingering_[display] = mainQueue_->postAfterCountingSleep(
                largerTextLinger, weakly([display](CompanionServer& self) { self.lingerEnded(display); }));
        }
    }
    // With display 1 watched and display 2 lingering, kept is {1, 2}.
    DisplayScaling::DisplaySet kept = wanted;
    for (const auto& [display, timer] : lingering_) kept.insert(display);

    const auto affected = services_.displayScaler->affectedDisplays(kept);
    if (affected.empty()) return {};
    // Streams on affected displays stop before the mode switches; refreshDisplays then restarts
    // them through sendDisplayChanged.
    for (auto& client : clients_) {
        if (affected.count(client.displayID)) stopStreamer(client);
    }
    services_.displayScaler->apply(kept);
    refreshDisplays(affected);
    return affected;
}

void CompanionServer::lingerEnded(std::uint32_t displayID) {
    lingering_.erase(displayID);
    // Passing the display as restoreNow stops the reconcile from giving it a new timer. If a phone
    // watches it again, wanted still keeps it.
    reconcileDisplayScaling({displayID});
}

} // namespace velvane
