#pragma once

#include <string_view>

namespace velvane {

// Tests, without prompting anyone, whether the host may read the screen and post input.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    virtual bool screenCaptureAllowed() = 0;
    virtual bool accessibilityAllowed() = 0;
    // Opens the desktop's settings for one of the two permissions where the desktop has such a
    // page; returns whether anything was opened.
    virtual bool openSettings(std::string_view anchor) = 0;
};

} // namespace velvane
