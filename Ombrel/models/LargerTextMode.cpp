/*
 * Picks a display mode in one pass over the list. isCandidate filters out modes of the wrong kind,
 * width or shape, and distance ranks the rest by how far their width is from the target. The best
 * index so far is replaced only by a strictly better mode, so list order settles full ties.
 */
#include "Ombrel/models/LargerTextMode.hpp"

#include <cmath>

namespace ombrel::LargerTextMode {

namespace {
constexpr double kAspectTolerance = 0.01;
}

std::optional<std::size_t> choose(const DisplayModeDescription& current, std::span<const DisplayModeDescription> modes) {
    // Also protects the divisions by height and aspect below.
    if (current.width < 1 || current.height < 1) return std::nullopt;
    const auto width = double(current.width);
    const double low = minWidthRatio * width;
    const double high = maxWidthRatio * width;
    // For a current width of 1,920 the target is 1,440 and the accepted range is 1,152 to 1,632.
    const double target = targetWidthRatio * width;
    const double aspect = width / double(current.height);

    auto isCandidate = [&](const DisplayModeDescription& m) {
        if (!m.isHiDPI() || !m.isUsableForDesktopGUI) return false;
        const auto w = double(m.width);
        if (w < low || w > high) return false;
        // The difference is relative to the current shape: at 1.6, ratios from about 1.584 to
        // 1.616 pass. The division is sound because isHiDPI has already required a positive
        // height.
        return std::abs(w / double(m.height) - aspect) / aspect <= kAspectTolerance;
    };
    auto distance = [&](const DisplayModeDescription& m) { return std::abs(double(m.width) - target); };

    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const DisplayModeDescription& candidate = modes[i];
        if (!isCandidate(candidate)) continue;
        if (!best) {
            best = i;
            continue;
        }
        const DisplayModeDescription& chosen = modes[*best];
        const double dc = distance(candidate);
        const double db = distance(chosen);
        if (dc < db) {
            best = i;
        } else if (dc == db) {
            // Reached on equal distance: with a target of 1,440, widths 1,280 and 1,600 are both
            // 160 away.
            const bool candidateAtCurrentRate = candidate.refreshRate == current.refreshRate;
            const bool chosenAtCurrentRate = chosen.refreshRate == current.refreshRate;
            if (candidateAtCurrentRate != chosenAtCurrentRate) {
                if (candidateAtCurrentRate) best = i;
            } else if (candidate.refreshRate > chosen.refreshRate) {
                // Both modes match the current rate or neither does, so only a strictly faster one
                // replaces the choice.
                best = i;
            }
        }
    }
    return best;
}

} // namespace ombrel::LargerTextMode
