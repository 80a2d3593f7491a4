#pragma once

#include "Velvane/platform/DesktopApplications.hpp"

namespace velvane {

// Desktop entries read and launched through GIO's desktop application info. Launching expands the
// entry's Exec line itself (no shell) and lets GLib reap the started process.
class GioDesktopApplications final : public DesktopApplications {
public:
    std::optional<DesktopEntryInfo> read(const std::filesystem::path& file) override;
    std::string launch(const std::filesystem::path& file) override;
};

} // namespace velvane
