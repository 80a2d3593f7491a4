#pragma once

#include "Velvane/ui/art/ArtColor.hpp"
#include "Velvane/ui/art/OnboardingStep.hpp"

#include <array>
#include <utility>

namespace velvane {

// The brand colours every drawing shares. They are compile-time constants, so there is nothing to
// create lazily and nothing to race on. The four brand-asset colours (moss, mossDeep, cream, link)
// are our own choice, picked to sit with the fixed greens and sands.
struct Palette {
    static constexpr ArtColor moss{0.333, 0.447, 0.263};
    static constexpr ArtColor mossDeep{0.173, 0.251, 0.129};
    static constexpr ArtColor cream{0.965, 0.945, 0.878};
    static constexpr ArtColor link{0.231, 0.455, 0.243};

    static constexpr ArtColor fern{0.31, 0.384, 0.22};
    static constexpr ArtColor sage{0.804, 0.863, 0.71};
    static constexpr ArtColor sand{0.886, 0.761, 0.478};
    static constexpr ArtColor mint{0.722, 0.878, 0.69};
    static constexpr ArtColor ink{0.086, 0.09, 0.059};
    static constexpr ArtColor charcoal{0.133, 0.137, 0.122};
    static constexpr ArtColor night{0.102, 0.106, 0.09};
    static constexpr ArtColor hairline{1, 1, 1, 0.14};

    // The dark moss wallpaper of the drawn screens, as three gradient stops.
    static constexpr std::array<ArtColor, 3> backdropGradient{
        ArtColor{0.27, 0.35, 0.19}, ArtColor{0.45, 0.42, 0.3}, ArtColor{0.13, 0.17, 0.09}};
};

// The two colours of a page's stage backdrop (first, second).
std::pair<ArtColor, ArtColor> backdropColors(OnboardingStep step);

} // namespace velvane
