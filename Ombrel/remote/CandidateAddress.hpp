#pragma once

#include "Ombrel/remote/SocketAddress.hpp"

#include <vector>

namespace ombrel {

// Whether an address can be published or probed at all: not unspecified, multicast or broadcast,
// and not port 0. Nobody can be reached there, and a hostile request must not aim probes at them.
bool isUsableCandidate(const SocketAddress& address);
std::vector<SocketAddress> usableCandidates(std::vector<SocketAddress> addresses);

} // namespace ombrel
