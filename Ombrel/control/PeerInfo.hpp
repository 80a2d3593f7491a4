#pragma once

#include "Ombrel/protocol/DeviceInfo.hpp"
#include "Ombrel/coding/Bytes.hpp"

namespace ombrel {

// The authenticated far end of a control connection: the device its hello stated, and the static
// public key the handshake proved it holds.
struct PeerInfo {
    DeviceInfo device;
    Bytes staticKey;

    bool operator==(const PeerInfo&) const = default;
};

} // namespace ombrel
