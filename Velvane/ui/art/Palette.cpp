/*
 * Maps a setup step to an ordered pair of colours; OnboardingBackdrop::blobs gives the first to
 * one blob and the second to the other.
 */
#include "Velvane/ui/art/Palette.hpp"

namespace velvane {

std::pair<ArtColor, ArtColor> backdropColors(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome: return {Palette::cream, Palette::sand};
    case OnboardingStep::screenRecording: return {Palette::sage, Palette::cream};
    case OnboardingStep::accessibility: return {Palette::sand, Palette::sage};
    case OnboardingStep::pairing: return {Palette::sage, Palette::cream};
    case OnboardingStep::done: return {Palette::mint, Palette::cream};
    }
    // Reached by a step value that matches no case above.
    return {Palette::sage, Palette::cream};
}

} // namespace velvane
