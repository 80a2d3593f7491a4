#pragma once

#include "Velvane/platform/PermissionProbe.hpp"
#include "Velvane/platform/linux/XcbConnection.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace velvane {

// On X11 the permissions are what the server lets this client do: reading the screen when the
// display opens and its root window can be read back (GetImage), posting input when the XTest
// extension answers. The desktop has no settings page for either. The probe is asked every second
// while the setup window is open, so one connection serves every check until the server drops it.
class XcbPermissionProbe final : public PermissionProbe {
public:
    explicit XcbPermissionProbe(std::optional<std::string> display = std::nullopt) : display_(std::move(display)) {}
    bool screenCaptureAllowed() override;
    bool accessibilityAllowed() override;
    bool openSettings(std::string_view) override { return false; }

private:
    // The open connection, made again when there is none or the server closed it. Called with mutex_.
    XcbConnection* connection();

    std::optional<std::string> display_;
    std::mutex mutex_;
    std::optional<XcbConnection> connection_;
};

} // namespace velvane
