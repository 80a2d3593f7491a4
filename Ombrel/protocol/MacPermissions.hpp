#pragma once

#include "Ombrel/coding/Json.hpp"

namespace ombrel {

// The host's two user-granted permissions.
struct MacPermissions {
    bool screenRecording = false; // screen and sound capture
    bool accessibility = false;   // posting input events

    bool operator==(const MacPermissions&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("screenRecording", &MacPermissions::screenRecording),
                               field("accessibility", &MacPermissions::accessibility));
    }
};

} // namespace ombrel
