#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace velvane {

// A display's rectangle in the global desktop space.
struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const DisplayRect&) const = default;
};

// How the injector finds displays; its owner wires it to the display list. Called on the
// injector's queue.
struct DisplayBoundsLookup {
    // The display the injector starts on and falls back to when its display has gone.
    std::function<std::uint32_t()> mainDisplayID;
    // The bounds of a display; none when no such display is connected.
    std::function<std::optional<DisplayRect>(std::uint32_t)> bounds;
};

} // namespace velvane
