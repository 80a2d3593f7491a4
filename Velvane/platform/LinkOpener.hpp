#pragma once

#include <string_view>

namespace velvane {

// Opens pages and the desktop's settings outside the host.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Hands the address to the desktop; false when that could not even be started.
    virtual bool openURL(std::string_view url) = 0;
    // Starts the desktop's settings application; false when there is none or it did not start.
    virtual bool openSettings() = 0;
};

} // namespace velvane
