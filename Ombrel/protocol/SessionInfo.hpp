#pragma once

#include "Ombrel/protocol/DisplayInfo.hpp"
#include "Ombrel/protocol/MacPermissions.hpp"
#include "Ombrel/coding/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// What the host tells a phone once its session is set up.
struct SessionInfo {
    std::uint16_t mediaPort = 0;   // UDP port of the Mac's media server
    std::uint32_t sessionID = 0;   // carried in every media datagram of the session
    std::optional<DisplayInfo> display; // the display the session starts on
    std::vector<DisplayInfo> displays;
    MacPermissions permissions;
    std::vector<std::string> wakeAddresses; // link-layer addresses the phone keeps for waking the Mac

    bool operator==(const SessionInfo&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("mediaPort", &SessionInfo::mediaPort), field("sessionID", &SessionInfo::sessionID),
                               field("display", &SessionInfo::display), field("displays", &SessionInfo::displays),
                               field("permissions", &SessionInfo::permissions),
                               field("wakeAddresses", &SessionInfo::wakeAddresses));
    }
};

} // namespace ombrel
