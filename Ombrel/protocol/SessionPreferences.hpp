#pragma once

#include "Ombrel/protocol/DisconnectAction.hpp"
#include "Ombrel/coding/Json.hpp"

#include <optional>

namespace ombrel {

// A phone's preferences for its session.
struct SessionPreferences {
    bool clipboardSync = false; // the Mac sends its own clipboard changes to this phone
    DisconnectAction disconnectAction = DisconnectAction::nothing;
    // While this phone is signed in, no other phone's disconnect action runs. Absent differs from
    // both true and false.
    std::optional<bool> liveSession;

    bool operator==(const SessionPreferences&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("clipboardSync", &SessionPreferences::clipboardSync),
                               field("disconnectAction", &SessionPreferences::disconnectAction),
                               field("liveSession", &SessionPreferences::liveSession));
    }
};

} // namespace ombrel
