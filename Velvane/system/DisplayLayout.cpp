/*
 * Answers where a display sits from a cached list of outputs, which a lookup reads anew once it is
 * at least refreshInterval old. The main display is chosen by MacSystem::arrange, so the answers
 * follow the same rules as the list built there. The static displayOrMain works on the caller's
 * list and leaves the cache alone.
 */
#include "Velvane/system/DisplayLayout.hpp"

#include "Velvane/system/MacSystem.hpp"

#include <algorithm>
#include <cmath>

namespace velvane {
namespace {

DisplayGeometry geometryOf(const DisplayOutput& output) {
    // Sizes are floored, and negatives raised to 0 before the cast, since converting a negative
    // double to unsigned can be undefined: 1079.6 becomes 1079.
    return DisplayGeometry{output.id, output.x, output.y, static_cast<std::uint32_t>(std::max(0.0, std::floor(output.width))),
                           static_cast<std::uint32_t>(std::max(0.0, std::floor(output.height)))};
}

const DisplayOutput* find(const std::vector<DisplayOutput>& outputs, std::uint32_t displayID) {
    auto it = std::find_if(outputs.begin(), outputs.end(), [&](const DisplayOutput& o) { return o.id == displayID; });
    return it == outputs.end() ? nullptr : &*it;
}

} // namespace

DisplayLayout::DisplayLayout(std::shared_ptr<DisplayList> list, const ombrel::Clock& clock)
    : list_(std::move(list)), clock_(clock) {}

const std::vector<DisplayOutput>& DisplayLayout::outputs() {
    const auto now = clock_.now();
    if (!readAt_ || now - *readAt_ >= refreshInterval) {
        outputs_ = list_->activeOutputs();
        readAt_ = now;
    }
    return outputs_;
}

std::uint32_t DisplayLayout::mainDisplayID() {
    const auto arranged = MacSystem::arrange(outputs());
    return arranged.empty() ? 0 : arranged.front().id;
}

std::optional<DisplayGeometry> DisplayLayout::display(std::uint32_t displayID) {
    if (const auto* output = find(outputs(), displayID)) return geometryOf(*output);
    return std::nullopt;
}

std::optional<DisplayGeometry> DisplayLayout::displayOrMain(const std::vector<DisplayOutput>& outputs,
                                                           std::uint32_t displayID) {
    if (const auto* output = find(outputs, displayID)) return geometryOf(*output);
    const auto arranged = MacSystem::arrange(outputs);
    if (arranged.empty()) return std::nullopt;
    // arrange takes its ids from this same list, so the lookup finds an entry; going back to it
    // recovers the position.
    return geometryOf(*find(outputs, arranged.front().id));
}

} // namespace velvane
