#pragma once

#include "Velvane/platform/DisplayList.hpp"

#include <optional>
#include <string>

namespace velvane {

// The X server's active outputs through RandR: ids are RandR output ids, names the outputs'
// names, positions and sizes those of their CRTCs, the source their CRTC. Each call opens its own
// connection, so a restarted X server or a changed DISPLAY is simply picked up.
class XcbDisplayList final : public DisplayList {
public:
    // `display`: the X display to use; none means $DISPLAY.
    explicit XcbDisplayList(std::optional<std::string> display = std::nullopt) : display_(std::move(display)) {}
    std::vector<DisplayOutput> activeOutputs() override;

private:
    std::optional<std::string> display_;
};

} // namespace velvane
