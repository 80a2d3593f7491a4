/*
 * Answers permission queries from flags a test sets, both denied until then, and keeps each
 * settings anchor it is asked to open.
 */
#pragma once

#include "Velvane/platform/PermissionProbe.hpp"

#include <string>
#include <vector>

namespace velvane {

class FakePermissionProbe final : public PermissionProbe {
public:
    bool screenCapture = false;
    bool accessibility = false;
    // Whether the desktop has a settings page to open.
    bool settingsPage = true;
    std::vector<std::string> opened;

    bool screenCaptureAllowed() override { return screenCapture; }
    bool accessibilityAllowed() override { return accessibility; }
    bool openSettings(std::string_view anchor) override {
        // Recorded even when settingsPage is false, so a failed attempt still shows.
        opened.emplace_back(anchor);
        return settingsPage;
    }
};

} // namespace velvane
