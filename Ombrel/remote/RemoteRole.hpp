#pragma once

#include <cstdint>
#include <optional>

namespace ombrel {

// The role of each end of a remote connection. The initiator (the phone) posts the connect request
// and nominates the path; the responder (the host) accepts nominations. The raw value goes on the
// wire and into the keyed computations.
enum class RemoteRole : std::uint8_t { initiator = 1, responder = 2 };

inline std::optional<RemoteRole> remoteRoleFromRaw(std::uint8_t raw) {
    if (raw == 1) return RemoteRole::initiator;
    if (raw == 2) return RemoteRole::responder;
    return std::nullopt;
}

} // namespace ombrel
