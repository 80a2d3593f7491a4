#pragma once

#include "Ombrel/protocol/AppInfo.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// What a successful one-shot run learned.
struct OneShotResult {
    std::string macName;                    // from the handshake, else the saved name
    std::vector<std::string> wakeAddresses; // from sessionReady, empty when none came
    std::optional<AppInfo> launchedApp;     // for openApp: identifier and name, no icon

    bool operator==(const OneShotResult&) const = default;
};

} // namespace ombrel
