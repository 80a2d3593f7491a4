#pragma once

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/control/ServiceBrowser.hpp"
#include "Ombrel/phone/MacCommandError.hpp"
#include "Ombrel/phone/OneShotAction.hpp"
#include "Ombrel/phone/OneShotResult.hpp"
#include "Ombrel/phone/SavedMac.hpp"

#include <functional>
#include <memory>
#include <variant>

namespace ombrel {

class OneShotRun;

// Carries out one action against one saved host: finds it by DNS-SD and by its stored addresses,
// races connection attempts, keeps the first that completes the handshake, sends the action after
// sessionReady, says leaving and reports what happened, all within one deadline.
struct MacCommandRunner {
    // What a run needs from its surroundings; tests hand in simulated queues, in-memory
    // connections and a fake browser.
    struct Environment {
        QueueFactory* queues = nullptr;
        // Makes an unstarted client connection to `endpoint`.
        std::function<std::shared_ptr<ControlConnection>(const NetworkEndpoint& endpoint, ControlRole role,
                                                         const StaticIdentity& identity, const DeviceInfo& device)>
            connect;
        // Makes a DNS-SD browser; empty when browsing is not available.
        std::function<std::shared_ptr<ServiceBrowser>()> makeBrowser;
    };

    using Outcome = std::variant<OneShotResult, MacCommandError>;
    using Completion = std::function<void(const Outcome&)>;

    StaticIdentity identity;
    DeviceInfo device;
    Duration timeout = std::chrono::seconds(8);
    bool useBonjour = true;
    Duration bonjourHeadStart = std::chrono::milliseconds(600);
    Duration stagger = std::chrono::milliseconds(400);
    Duration bonjourWindow = std::chrono::seconds(2);

    // Starts a run; `completion` runs once on `completionQueue`. The handle cancels it.
    std::shared_ptr<OneShotRun> run(OneShotAction action, SavedMac mac, Environment environment,
                                    QueuePtr completionQueue, Completion completion) const;
};

} // namespace ombrel
