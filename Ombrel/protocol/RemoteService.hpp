#pragma once

#include <cstdint>
#include <string_view>

namespace ombrel {

// Constants both ends of the control protocol agree on.
namespace RemoteService {

// DNS-SD service type of the host's control listener.
inline constexpr std::string_view serviceType = "_wintrel._tcp";
// TCP port of the control listener and UDP port of the media server, when free.
inline constexpr std::uint16_t defaultPort = 47470;
// Sent in every hello; a host refuses a hello of another version.
inline constexpr std::int64_t protocolVersion = 5;
// The TXT record entry that holds the host's device identifier.
inline constexpr std::string_view txtIDKey = "id";

} // namespace RemoteService

} // namespace ombrel
