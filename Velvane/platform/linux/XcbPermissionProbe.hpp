#pragma once

#include "Velvane/platform/PermissionProbe.hpp"

#include <optional>
#include <string>

namespace velvane {

// On X11 the permissions are what the server lets this client do: reading the screen when the
// display opens and its root window can be read back (GetImage), posting input when the XTest
// extension answers. The desktop has no settings page for either.
class XcbPermissionProbe final : public PermissionProbe {
public:
    explicit XcbPermissionProbe(std::optional<std::string> display = std::nullopt) : display_(std::move(display)) {}
    bool screenCaptureAllowed() override;
    bool accessibilityAllowed() override;
    bool openSettings(std::string_view) override { return false; }

private:
    std::optional<std::string> display_;
};

} // namespace velvane
