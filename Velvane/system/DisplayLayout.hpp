#pragma once

#include "Velvane/platform/DisplayGeometry.hpp"
#include "Velvane/platform/DisplayList.hpp"

#include "Ombrel/runtime/Clock.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velvane {

// Where the displays are on the desktop, for the services that place things on them: the input
// injector asks on every pointer move, so the list is read again at most once a refreshInterval
// rather than with a round trip to the display server per move. A display added or moved is seen
// within that interval. Confined to the queue of its user.
class DisplayLayout {
public:
    static constexpr ombrel::Duration refreshInterval = std::chrono::seconds(1);

    DisplayLayout(std::shared_ptr<DisplayList> list, const ombrel::Clock& clock);

    // The main display as phones see it (the first of the arranged list); 0 when there is none.
    std::uint32_t mainDisplayID();
    // The display with this identifier; none when it is not connected.
    std::optional<DisplayGeometry> display(std::uint32_t displayID);

    // The display with this identifier, else the main display; none when there is no display.
    static std::optional<DisplayGeometry> displayOrMain(const std::vector<DisplayOutput>& outputs,
                                                        std::uint32_t displayID);

private:
    const std::vector<DisplayOutput>& outputs();

    std::shared_ptr<DisplayList> list_;
    const ombrel::Clock& clock_;
    std::vector<DisplayOutput> outputs_;
    std::optional<ombrel::TimePoint> readAt_;
};

} // namespace velvane
