#pragma once

// The choice of a display mode that shows everything larger while a phone watches the host: among
// sharp (2x) desktop modes of the current mode's shape, the one whose width in points is closest
// to three quarters of the current width. Pure; it touches no display.

#include "Ombrel/models/DisplayModeDescription.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace ombrel::LargerTextMode {

inline constexpr double targetWidthRatio = 0.75;
inline constexpr double minWidthRatio = 0.6;
inline constexpr double maxWidthRatio = 0.85;

// The index in `modes` of the mode to switch to, or none. Width bounds and the 1 % aspect
// tolerance are inclusive. Among equally close modes the one at the current refresh rate wins,
// then the faster one, then the one listed first.
std::optional<std::size_t> choose(const DisplayModeDescription& current, std::span<const DisplayModeDescription> modes);

} // namespace ombrel::LargerTextMode
