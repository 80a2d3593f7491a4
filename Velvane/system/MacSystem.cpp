/*
 * Turns the desktop's outputs into a list without mirrors and with the main display in front, and
 * passes sleep and lock requests to the power service. displays feeds the current outputs to
 * arrange, which is static and depends on its argument alone, so the same rules can be applied to
 * a list already at hand.
 */
#include "Velvane/system/MacSystem.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velvane {

namespace {

// Cuts the fraction and keeps the result between 0 and the int32 maximum: 1512.75 gives 1512,
// while negatives, NaN and infinities give 0.
std::int64_t whole(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(value);
}

bool mirrors(const DisplayOutput& a, const DisplayOutput& b) {
    // Source 0 never matches by source, so two outputs that both have 0 count as mirrors only when
    // position and size are equal.
    if (a.source != 0 && a.source == b.source) return true;
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

std::vector<ombrel::DisplayInfo> MacSystem::arrange(const std::vector<DisplayOutput>& outputs) {
    std::vector<DisplayOutput> shown;
    for (const auto& output : outputs) {
        const auto twin = std::find_if(shown.begin(), shown.end(), [&](const DisplayOutput& s) { return mirrors(s, output); });
        if (twin == shown.end()) {
            shown.push_back(output);
        } else if (output.isPrimary && !twin->isPrimary) {
            // The desktop's main output stands for its mirror group.
            *twin = output;
        }
    }
    if (shown.empty()) return {};

    auto main = std::find_if(shown.begin(), shown.end(), [](const DisplayOutput& o) { return o.isPrimary; });
    if (main == shown.end())
        main = std::find_if(shown.begin(), shown.end(), [](const DisplayOutput& o) { return o.x == 0 && o.y == 0; });
    if (main == shown.end()) main = shown.begin();
    const std::uint32_t mainID = main->id;

    std::vector<ombrel::DisplayInfo> list;
    list.reserve(shown.size());
    for (const auto& output : shown)
        list.push_back(ombrel::DisplayInfo{output.id,
                                           output.name.empty() ? std::string(fallbackDisplayName) : output.name,
                                           whole(output.width), whole(output.height), output.id == mainID});
    // The stable form keeps the others in order: B, main, C becomes main, B, C.
    std::stable_partition(list.begin(), list.end(), [](const ombrel::DisplayInfo& d) { return d.isMain; });
    return list;
}

std::vector<ombrel::DisplayInfo> MacSystem::displays() { return arrange(displays_.activeOutputs()); }

void MacSystem::sleepNow() { power_.suspend(); }

void MacSystem::lockNow() { power_.lockSession(); }

} // namespace velvane
