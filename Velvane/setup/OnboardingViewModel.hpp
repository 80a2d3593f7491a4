#pragma once

#include "Velvane/setup/OnboardingStep.hpp"
#include "Velvane/setup/SetupServices.hpp"

#include "Ombrel/runtime/Logger.hpp"
#include "Ombrel/runtime/ObserverList.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Ombrel/runtime/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velvane {

// The setup flow behind the setup window: which page shows, where Continue and Back lead, the
// primary button's title and default state, the pairing code held while the pairing page shows with
// the window open, the announcements of page changes, grants and pairings, and the two persisted
// keys that bring the flow back to the same page after a relaunch.
//
// One model exists for the run; it lives on the main queue, as do all its callers. Views observe it
// through addObserver.
class OnboardingViewModel final : public std::enable_shared_from_this<OnboardingViewModel> {
public:
    struct Collaborators {
        std::shared_ptr<SetupPermissions> permissions;
        std::shared_ptr<PairingHost> pairing;
        std::shared_ptr<ombrel::UserDefaults> defaults;
        // Speaks a text to the screen reader, when one runs.
        std::function<void(std::string_view)> announce;
        // Quits and starts the host again; false when that could not be started.
        std::function<bool()> relaunch;
        // The main queue: the automatic step forward waits on it.
        ombrel::QueuePtr mainQueue;
    };

    static constexpr std::string_view didShowOnboardingKey = "didShowOnboarding";
    static constexpr std::string_view resumeStepKey = "onboardingResumeStep";
    // The pause between a detected grant and the automatic step forward.
    static constexpr ombrel::Duration advanceDelay = std::chrono::milliseconds(1600);

    using Observer = std::function<void()>;
    using ObserverToken = std::uint64_t;

    // Reads and removes a stored resume step.
    static std::shared_ptr<OnboardingViewModel> make(Collaborators collaborators);

    // State.
    OnboardingStep step() const { return step_; }
    bool movedForward() const { return movedForward_; }
    const std::set<OnboardingStep>& requested() const { return requested_; }
    bool relaunchFailed() const { return relaunchFailed_; }
    bool isOpen() const { return isOpen_; }
    bool hasOpenedAtLaunch() const { return hasOpenedAtLaunch_; }
    void setHasOpenedAtLaunch() { hasOpenedAtLaunch_ = true; }
    const std::optional<OnboardingStep>& resumeStep() const { return resumeStep_; }
    bool isShowingPairingCode() const { return isShowingPairingCode_; }
    bool isTerminating() const { return isTerminating_; }
    // The host is quitting: a window closing now keeps the resume step.
    void setTerminating() { isTerminating_ = true; }
    bool hasPendingAdvance() const { return advanceTask_.isPending(); }
    const std::shared_ptr<ombrel::UserDefaults>& defaults() const { return defaults_; }
    SetupPermissions& permissions() const { return *permissions_; }
    // The permission steps whose request found no settings page on this desktop: their page says
    // what the desktop needs instead.
    const std::set<OnboardingStep>& needsPlatformHint() const { return needsPlatformHint_; }

    // Derived values.
    bool isSetUp() const;
    std::optional<OnboardingStep> firstMissingPermission() const;
    bool isGranted(OnboardingStep s) const;
    bool isSatisfied(OnboardingStep s) const;
    std::string_view heading(OnboardingStep s) const;
    std::string_view primaryButtonTitle() const;
    bool isPrimaryDefault() const;
    static std::string_view allowedText(OnboardingStep s);

    // Moves to `target`; the only way between steps but the reset when the window closes.
    void go(OnboardingStep target, bool forward, bool announce);
    void next();
    void back();
    // The panel's "Set Up…": the first missing permission, or the welcome page.
    void setUp();

    void requestScreenRecording();
    void requestAccessibility();
    void relaunch();
    // A permission flag changed, whatever its new value.
    void permissionChanged(OnboardingStep s);
    // The server's newly paired phone changed (none when it was cleared); `name` is its name.
    void didPair(const std::optional<std::string>& name);
    void windowDidOpen();
    void windowDidClose();
    // The window's Finish: setup counts as shown and the resume step goes; the caller then closes
    // the window.
    void finish();
    void scheduleAdvance(OnboardingStep s);

    ObserverToken addObserver(Observer observer);
    void removeObserver(ObserverToken token);

    struct Private;
    OnboardingViewModel(Collaborators collaborators, Private);

private:
    void changed();
    void speak(std::string_view text);
    void request(OnboardingStep s, bool granted, std::string_view anchor);
    void storeResumeStep();

    const std::shared_ptr<SetupPermissions> permissions_;
    const std::shared_ptr<PairingHost> pairing_;
    const std::shared_ptr<ombrel::UserDefaults> defaults_;
    const std::function<void(std::string_view)> announce_;
    const std::function<bool()> relaunch_;
    const ombrel::QueuePtr mainQueue_;

    OnboardingStep step_ = OnboardingStep::welcome;
    bool movedForward_ = true;
    std::set<OnboardingStep> requested_;
    std::set<OnboardingStep> needsPlatformHint_;
    bool relaunchFailed_ = false;
    bool isOpen_ = false;
    bool hasOpenedAtLaunch_ = false;
    std::optional<OnboardingStep> resumeStep_;
    ombrel::Timer advanceTask_;
    bool isShowingPairingCode_ = false;
    bool isTerminating_ = false;
    ombrel::ObserverList<> observers_;
    ombrel::Logger log_{std::string(ombrel::Logger::applicationName), "Setup"};
};

} // namespace velvane
