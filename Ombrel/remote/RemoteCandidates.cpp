/*
 * Merges the mapped and local addresses into two ordered lists, leaving out unusable ones and
 * repeats, so an address in both inputs keeps its earlier place.
 */
#include "Ombrel/remote/RemoteCandidates.hpp"

#include "Ombrel/remote/CandidateAddress.hpp"

#include <algorithm>

namespace ombrel {

RemoteCandidates RemoteCandidates::assemble(const std::vector<SocketAddress>& mapped,
                                            const std::vector<SocketAddress>& local) {
    RemoteCandidates out;
    auto add = [](std::vector<SocketAddress>& list, const SocketAddress& address) {
        if (isUsableCandidate(address) && std::find(list.begin(), list.end(), address) == list.end()) {
            list.push_back(address);
        }
    };
    for (const auto& address : mapped) add(out.publicAddresses, address);
    for (const auto& address : out.publicAddresses) add(out.addresses, address);
    for (const auto& address : local) add(out.addresses, address);
    // The cut takes the tail, where the local addresses are: 3 public and 11 new local ones make
    // 14, and the last 2 local ones go.
    if (out.addresses.size() > maxAddresses) out.addresses.erase(out.addresses.begin() + maxAddresses, out.addresses.end());
    return out;
}

} // namespace ombrel
