#pragma once

#include "Velvane/setup/OnboardingViewModel.hpp"
#include "Velvane/system/PermissionsMonitor.hpp"
#include "Velvane/ui/ArtEnvironment.hpp"
#include "Velvane/ui/OnboardingWindow.hpp"
#include "Velvane/ui/PairingWindow.hpp"
#include "Velvane/ui/ServerEvents.hpp"

#include "Ombrel/runtime/UserDefaults.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <string_view>

namespace velvane {

// The setup flow's one model for the run and the two windows the application opens by id: the
// setup window ("onboarding") and the pairing window ("pairing"). Each window exists only while it
// is open; opening one that is open brings it to the front.
class SetupWindows {
public:
    static constexpr std::string_view onboardingID = "onboarding";
    static constexpr std::string_view pairingID = "pairing";

    struct Collaborators {
        std::shared_ptr<PermissionsMonitor> permissions;
        std::shared_ptr<ombrel::UserDefaults> defaults;
        ombrel::QueuePtr mainQueue;
        ServerEvents* events = nullptr;
        ArtEnvironment* art = nullptr;
        std::function<void(std::string_view)> announce;
        std::function<bool()> relaunch;
        std::function<void()> openStorePage;
        std::function<void()> openAwayFromHome;
    };

    explicit SetupWindows(Collaborators collaborators);
    ~SetupWindows();
    SetupWindows(const SetupWindows&) = delete;
    SetupWindows& operator=(const SetupWindows&) = delete;

    const std::shared_ptr<OnboardingViewModel>& model() const { return model_; }
    // Opens the window with that id, or brings it forward; other ids open nothing.
    void open(std::string_view id);
    // The panel's "Set Up…": the flow moves to what is missing and the window opens.
    void setUp();

    OnboardingWindow* setupWindow() const { return setup_; }
    PairingWindow* pairingWindow() const { return pairing_; }

private:
    static void bringForward(QWidget* window);

    Collaborators c_;
    std::shared_ptr<OnboardingViewModel> model_;
    QPointer<OnboardingWindow> setup_;
    QPointer<PairingWindow> pairing_;
};

} // namespace velvane
