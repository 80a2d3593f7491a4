#pragma once

#include "Ombrel/remote/SocketAddress.hpp"

#include <cstddef>
#include <vector>

namespace ombrel {

// Where one endpoint might be reached: the addresses STUN servers saw (server-reflexive) first,
// then the machine's own, without duplicates and at most 12; and the STUN-seen ones alone.
struct RemoteCandidates {
    static constexpr std::size_t maxAddresses = 12;

    std::vector<SocketAddress> addresses;
    std::vector<SocketAddress> publicAddresses; // in order of arrival, not capped

    // Unusable addresses (see isUsableCandidate) are left out of both lists.
    static RemoteCandidates assemble(const std::vector<SocketAddress>& mapped,
                                     const std::vector<SocketAddress>& local);

    friend bool operator==(const RemoteCandidates&, const RemoteCandidates&) = default;
};

} // namespace ombrel
