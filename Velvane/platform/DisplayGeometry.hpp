#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace velvane {

// Where one display sits on the desktop, in pixels.
struct DisplayGeometry {
    std::uint32_t displayID = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const DisplayGeometry&) const = default;
};

// The display with the given identifier, else the first display, none when there is no display at
// all. The returned geometry's identifier says which display was chosen.
using DisplayGeometryLookup = std::function<std::optional<DisplayGeometry>(std::uint32_t displayID)>;

} // namespace velvane
