#pragma once

namespace velvane {

// The pages of the setup window, in the order they are shown.
enum class OnboardingStep { welcome, screenRecording, accessibility, pairing, done };

} // namespace velvane
