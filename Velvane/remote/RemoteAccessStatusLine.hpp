#pragma once

#include "Velvane/services/RemoteAccessHosting.hpp"

#include <string_view>

namespace velvane {

// The menu's one line about remote access: an icon, its tint and a caption that wraps.
struct RemoteAccessStatusLine {
    enum class Icon { globe, warning };

    Icon icon = Icon::globe;
    bool green = false; // otherwise the secondary colour
    std::string_view caption;
    // For translators: what the caption means.
    std::string_view comment;

    static RemoteAccessStatusLine of(RemoteAccessHosting::Status status);
};

} // namespace velvane
