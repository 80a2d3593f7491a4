#pragma once

#include "Velvane/platform/DisplayModes.hpp"

#include <memory>
#include <string>

struct xcb_connection_t;

namespace velvane {

// Display modes of an X server through RandR; displays are RandR output identifiers.
//
// X has no scaled modes, so a mode of W x H pixels is described as W/2 x H/2 points at W x H
// pixels, the current mode likewise: the larger-text choice then picks a lower resolution.
// Switching a mode also resizes the screen around every enabled CRTC, as xrandr does, so the
// desktop is enlarged rather than cropped; the screen's dots per inch are kept.
class RandRDisplayModes final : public DisplayModes {
public:
    // Connects to `displayName` (DISPLAY when empty). None, with the reason logged, when there is
    // no display or its RandR is older than 1.3.
    static std::unique_ptr<RandRDisplayModes> open(const std::string& displayName = {});
    ~RandRDisplayModes() override;
    RandRDisplayModes(const RandRDisplayModes&) = delete;
    RandRDisplayModes& operator=(const RandRDisplayModes&) = delete;

    std::optional<DisplayMode> currentMode(std::uint32_t display) override;
    std::optional<std::vector<DisplayMode>> allModes(std::uint32_t display) override;
    ModeSwitchOutcome setMode(std::uint32_t display, const DisplayMode& mode) override;

private:
    RandRDisplayModes(xcb_connection_t* connection, std::uint32_t root, double dotsPerMillimetre);

    xcb_connection_t* connection_;
    std::uint32_t root_;
    double dotsPerMillimetre_;
};

} // namespace velvane
