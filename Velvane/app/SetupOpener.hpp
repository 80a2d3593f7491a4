#pragma once


#include <functional>
#include <string_view>

namespace velvane {

// Opens the setup window by itself at most once per run, at launch or at the first opening of the
// panel, whichever comes first, and only while setup is unfinished.
class SetupOpener {
public:
    struct Facts {
        bool hasResumeStep = false; // a setup step saved before a relaunch
        bool didShowOnboarding = false;
        bool isSetUp = false; // both permissions granted and at least one trusted phone
    };

    static constexpr std::string_view didShowOnboardingKey = "didShowOnboarding";

    // Whether setup counts as unfinished for these facts.
    static bool shouldOpen(const Facts& facts) {
        return facts.hasResumeStep || (!facts.didShowOnboarding && !facts.isSetUp);
    }

    // Runs the decision once more; opens through `open` (the setup window, then the application to
    // the front) at most once per run. True when it opened.
    bool run(const Facts& facts, const std::function<void()>& open) {
        if (hasOpenedAtLaunch_ || !shouldOpen(facts)) return false;
        hasOpenedAtLaunch_ = true;
        if (open) open();
        return true;
    }

    // "Set Up…" from the panel counts as the run's opening too.
    void markOpened() { hasOpenedAtLaunch_ = true; }
    bool hasOpenedAtLaunch() const { return hasOpenedAtLaunch_; }

private:
    bool hasOpenedAtLaunch_ = false;
};

} // namespace velvane
