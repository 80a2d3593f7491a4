/*
 * Tests addresses by numeric range and interfaces by name prefix, keeping no state.
 */
#include "Ombrel/remote/CandidateAddress.hpp"

namespace ombrel {

bool isUsableCandidate(const SocketAddress& address) {
    if (address.port() == 0) return false;
    if (const auto* v4 = std::get_if<SocketAddress::V4>(&address.ip())) {
        if (v4->address == 0 || v4->address == 0xFFFFFFFFu) return false;
        return (v4->address >> 28) != 0xE; // 224.0.0.0/4
    }
    const auto& v6 = std::get<SocketAddress::V6>(address.ip());
    if (v6.high == 0 && v6.low == 0) return false;
    return (v6.high >> 56) != 0xFF; // ff00::/8
}

bool isVirtualLinkInterface(std::string_view name) {
    return name == "docker0" || name.starts_with("br-") || name.starts_with("virbr") || name.starts_with("veth");
}

} // namespace ombrel
