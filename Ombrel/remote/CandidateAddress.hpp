#pragma once

#include "Ombrel/remote/SocketAddress.hpp"

#include <string_view>

namespace ombrel {

// Whether an address can stand for a peer at all: not unspecified (0.0.0.0, ::), not multicast
// (224.0.0.0/4, ff00::/8), not the limited broadcast address, and not port 0. Such addresses are
// dropped before they are published or probed: a datagram to them reaches nobody, or everybody.
bool isUsableCandidate(const SocketAddress& address);

// Interfaces that lead only into this machine's own bridges, virtual pairs and containers
// (docker0, br-*, virbr*, veth*): a peer elsewhere never reaches us through them.
bool isVirtualLinkInterface(std::string_view name);

} // namespace ombrel
