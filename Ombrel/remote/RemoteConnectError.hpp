#pragma once

#include <cstdint>

namespace ombrel {

// Why a remote connect ended without a stream: punching found no path in time, or the connection
// was refused, closed or cancelled.
enum class RemoteConnectError : std::uint8_t { noPath, cancelled };

} // namespace ombrel
