#pragma once

#include "Ombrel/phone/MacCommandRunner.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// The state of one run of MacCommandRunner. Everything lives on the run's own queue
// ("Ombrel.MacCommandRunner"); the run finishes exactly once. Kept alive by its timers and by the
// handle the caller holds.
class OneShotRun : public std::enable_shared_from_this<OneShotRun> {
public:
    // Finishes the run with `cancelled` (nothing when it has finished already). Any thread.
    void cancel();

    struct Private;
    OneShotRun(MacCommandRunner runner, SavedMac mac, OneShotAction action, MacCommandRunner::Environment environment,
               QueuePtr completionQueue, MacCommandRunner::Completion completion, Private);
    void start();

private:
    using Event = ControlConnection::Event;

    void begin();
    void startScheduledHost(const NetworkEndpoint& endpoint);
    void startAttempt(const NetworkEndpoint& endpoint);
    void startBrowsing();
    void handleBrowseResults(const std::vector<BrowseResult>& results);
    void failIfExhausted();
    void handleAttemptEvent(const std::shared_ptr<ControlConnection>& connection, const Event& event);
    void handleMessage(const ControlMessage& message);
    void sendActionAndLeave();
    void leave();
    void deadlineReached();
    void dropBrowser();
    OneShotResult result() const;
    void finish(MacCommandRunner::Outcome outcome);
    bool finished() const { return !completion_; }

    const MacCommandRunner runner_;
    const SavedMac mac_;
    const OneShotAction action_;
    const MacCommandRunner::Environment environment_;
    const QueuePtr queue_;
    const QueuePtr completionQueue_;

    // On queue_.
    MacCommandRunner::Completion completion_; // present while the run is running
    bool cancelled_ = false;
    std::vector<std::shared_ptr<ControlConnection>> attempts_;
    std::shared_ptr<ControlConnection> winner_;
    std::shared_ptr<ServiceBrowser> browser_;
    bool startedBonjourAttempt_ = false;
    std::size_t hostsLeftToStart_ = 0;
    bool bonjourWindowOver_ = false;
    std::optional<std::string> lastRejection_;
    std::optional<std::string> lastError_;
    std::optional<std::string> peerName_;
    std::vector<std::string> wakeAddresses_;
    bool sentAction_ = false;
    // The action's frames, and `leaving` after them, were written to the transport.
    bool actionWritten_ = false;
    std::vector<AppInfo> pendingApps_;
    std::optional<AppInfo> launchedApp_;
    std::optional<MacCommandError> failureAfterLeaving_;
};

} // namespace ombrel
