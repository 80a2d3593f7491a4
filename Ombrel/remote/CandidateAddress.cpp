#include "Ombrel/remote/CandidateAddress.hpp"

#include <algorithm>

namespace ombrel {

bool isUsableCandidate(const SocketAddress& address) {
    if (address.port() == 0) return false;
    if (const auto* v4 = std::get_if<SocketAddress::V4>(&address.ip())) {
        const std::uint32_t a = v4->address;
        if (a == 0) return false;                     // 0.0.0.0
        if ((a >> 28) == 0xE) return false;           // 224.0.0.0/4 multicast
        if (a == 0xFFFFFFFFu) return false;           // limited broadcast
        return true;
    }
    const auto& v6 = std::get<SocketAddress::V6>(address.ip());
    if (v6.high == 0 && v6.low == 0) return false;    // ::
    if ((v6.high >> 56) == 0xFF) return false;        // ff00::/8 multicast
    return true;
}

std::vector<SocketAddress> usableCandidates(std::vector<SocketAddress> addresses) {
    std::erase_if(addresses, [](const SocketAddress& a) { return !isUsableCandidate(a); });
    return addresses;
}

} // namespace ombrel
