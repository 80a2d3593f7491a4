#pragma once

#include "Ombrel/remote/SocketAddress.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ombrel {

// The addresses of this machine's own interfaces at which a peer might reach the endpoint's port.
namespace LocalAddresses {

// One entry of the interface table: its name, its flags (IFF_*) and its address, if it has one
// of a family we use (IPv6 entries carry the interface's scope).
struct InterfaceEntry {
    std::string name;
    unsigned flags = 0;
    std::optional<SocketAddress> address;
};

// The usable addresses of up, running, non-loopback interfaces, with `port`: IPv4 first, then
// IPv6, each list without duplicates. Left out: interfaces of the platform's peer-to-peer and
// tunnel families and this machine's bridges, virtual pairs and containers; loopback,
// link-local, unspecified and multicast addresses.
std::vector<SocketAddress> select(const std::vector<InterfaceEntry>& entries, std::uint16_t port);

// The same over the machine's interface table (getifaddrs); empty when it cannot be read.
std::vector<SocketAddress> current(std::uint16_t port);

} // namespace LocalAddresses

} // namespace ombrel
