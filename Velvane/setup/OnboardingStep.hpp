#pragma once

#include "Velvane/setup/SetupTexts.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velvane {

// The pages of the setup window, in the order they are shown; the raw value is what the resume
// step stores.
enum class OnboardingStep { welcome = 0, screenRecording = 1, accessibility = 2, pairing = 3, done = 4 };

inline constexpr std::array<OnboardingStep, 5> allOnboardingSteps{
    OnboardingStep::welcome, OnboardingStep::screenRecording, OnboardingStep::accessibility, OnboardingStep::pairing,
    OnboardingStep::done};

// The page count the announcements and the step marks show.
inline constexpr std::int64_t onboardingPageCount = 5;

inline constexpr std::int64_t rawValue(OnboardingStep step) { return static_cast<std::int64_t>(step); }

// The step for 0 to 4; none for every other number.
inline constexpr std::optional<OnboardingStep> onboardingStep(std::int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<OnboardingStep>(raw);
}

inline constexpr std::string_view title(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::welcome: return texts::welcomeTitle;
        case OnboardingStep::screenRecording: return texts::screenRecordingTitle;
        case OnboardingStep::accessibility: return texts::accessibilityTitle;
        case OnboardingStep::pairing: return texts::pairingTitle;
        case OnboardingStep::done: return texts::doneTitle;
    }
    return {};
}

} // namespace velvane
