#pragma once

#include "Velvane/input/InputInjector.hpp"
#include "support/RecordingInputPlatform.hpp"
#include "support/SimulatedClock.hpp"

#include <memory>

namespace velvane {

// An injector on a simulated main queue over a recording platform, with two displays side by
// side: 1 (main) at the origin, 2560 by 1440, and 2 to its right, 1920 by 1080.
struct InjectorFixture {
    static constexpr std::uint32_t mainDisplay = 1;
    static constexpr std::uint32_t sideDisplay = 2;

    ombrel::SimulatedClock clock;
    ombrel::QueuePtr queue = clock.makeQueue("main");
    RecordingInputPlatform platform;
    std::unique_ptr<InputInjector> injector = std::make_unique<InputInjector>(
        queue, InputInjector::Platform{platform, platform, platform},
        DisplayBoundsLookup{[] { return mainDisplay; },
                            [](std::uint32_t id) -> std::optional<DisplayRect> {
                                if (id == mainDisplay) return DisplayRect{0, 0, 2560, 1440};
                                if (id == sideDisplay) return DisplayRect{2560, 0, 1920, 1080};
                                return std::nullopt;
                            }});

    void handle(const ombrel::InputEvent& event) { injector->handle(event); }
};

} // namespace velvane
