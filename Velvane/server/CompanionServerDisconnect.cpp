// The lock or sleep a phone may ask for after it disconnects: at most one pending for the whole
// host, the newest wins, and it is skipped while another phone is watching or live.

#include "Velvane/server/CompanionServer.hpp"

namespace velvane {

void CompanionServer::scheduleDisconnectAction(ombrel::DisconnectAction action, ombrel::Duration delay) {
    if (action == ombrel::DisconnectAction::nothing) return;
    pendingDisconnectAction_.cancel();
    // Counted in the user's time: a machine that sleeps through the delay acts on waking.
    pendingDisconnectAction_ = mainQueue_->postAfterCountingSleep(delay, weakly([action](CompanionServer& self) {
        self.runDisconnectAction(action);
    }));
}

void CompanionServer::runDisconnectAction(ombrel::DisconnectAction action) {
    for (const auto& client : clients_) {
        if (client.isSignedIn() && (client.hasStartedVideo || client.preferences.liveSession == true)) return;
    }
    pendingDisconnectAction_ = {};
    switch (action) {
    case ombrel::DisconnectAction::lock: lockScreen(); break;
    case ombrel::DisconnectAction::sleep: sleepNow(); break;
    case ombrel::DisconnectAction::nothing: break;
    }
}

} // namespace velvane
