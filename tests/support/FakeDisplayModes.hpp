#pragma once

#include "Velvane/platform/DisplayModes.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velvane::testing {

// Displays in memory: each has a mode list and a current mode (none when it shows nothing).
// Switches can be made to fail, and every switch asked for is recorded.
class FakeDisplayModes final : public DisplayModes {
public:
    struct Display {
        std::optional<DisplayMode> current;
        std::vector<DisplayMode> modes;
        bool modesUnreadable = false;
    };

    std::map<std::uint32_t, Display> displays;
    // The outcome of the next switches; switched when empty.
    std::vector<ModeSwitchOutcome> nextOutcomes;
    std::vector<std::pair<std::uint32_t, DisplayMode>> switches;

    std::optional<DisplayMode> currentMode(std::uint32_t display) override {
        const auto it = displays.find(display);
        return it == displays.end() ? std::nullopt : it->second.current;
    }
    std::optional<std::vector<DisplayMode>> allModes(std::uint32_t display) override {
        const auto it = displays.find(display);
        if (it == displays.end() || it->second.modesUnreadable) return std::nullopt;
        return it->second.modes;
    }
    ModeSwitchOutcome setMode(std::uint32_t display, const DisplayMode& mode) override {
        switches.emplace_back(display, mode);
        auto outcome = ModeSwitchOutcome::switched();
        if (!nextOutcomes.empty()) {
            outcome = nextOutcomes.front();
            nextOutcomes.erase(nextOutcomes.begin());
        }
        if (outcome.succeeded()) displays[display].current = mode;
        return outcome;
    }
};

} // namespace velvane::testing
