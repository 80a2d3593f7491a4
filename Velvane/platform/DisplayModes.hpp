#pragma once

#include "Ombrel/models/DisplayModeDescription.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace velvane {

// One mode a display offers: the platform's own name for it and its description.
struct DisplayMode {
    std::uint64_t id = 0;
    ombrel::DisplayModeDescription spec;
    bool operator==(const DisplayMode&) const = default;
};

// How switching a display's mode ended. Only a refusal at the final step carries the system's
// status: the earlier steps fail before anything was asked of the display.
struct ModeSwitchOutcome {
    enum class Kind { switched, notStarted, refused };
    Kind kind = Kind::notStarted;
    int status = 0;

    static ModeSwitchOutcome switched() { return {Kind::switched, 0}; }
    static ModeSwitchOutcome notStarted() { return {Kind::notStarted, 0}; }
    static ModeSwitchOutcome refused(int status) { return {Kind::refused, status}; }
    bool succeeded() const { return kind == Kind::switched; }
};

// The display modes of the desktop, by display identifier. Used on one queue only.
class DisplayModes {
public:
    virtual ~DisplayModes() = default;

    // None when the display is gone or shows nothing.
    virtual std::optional<DisplayMode> currentMode(std::uint32_t display) = 0;
    // Every mode the display offers, in the platform's order; none when they cannot be read.
    virtual std::optional<std::vector<DisplayMode>> allModes(std::uint32_t display) = 0;
    // Switches the display, without a fade, resizing the desktop around it. A mode whose id the
    // display no longer knows is matched by its description.
    virtual ModeSwitchOutcome setMode(std::uint32_t display, const DisplayMode& mode) = 0;
};

} // namespace velvane
