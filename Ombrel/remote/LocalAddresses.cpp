/*
 * Builds the list of this machine's addresses to offer a peer. `current` copies the getifaddrs
 * table into plain entries and passes them to `select`, which alone decides what is kept and in
 * which order. `select` asks nothing of the system, so it gives the same result for the same
 * entries and port.
 */
#include "Ombrel/remote/LocalAddresses.hpp"

#include "Ombrel/remote/CandidateAddress.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace ombrel::LocalAddresses {

namespace {

constexpr std::array<std::string_view, 7> excludedPrefixes = {"awdl", "llw", "bridge", "anpi", "ap", "gif", "stf"};

// Matching is by prefix, so "bridge" also covers "bridge100", and "ap" covers every name that
// begins with those two letters.
bool isExcludedName(std::string_view name) {
    for (auto prefix : excludedPrefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return isVirtualLinkInterface(name);
}

bool isDropped(const SocketAddress& address) {
    if (const auto* v4 = std::get_if<SocketAddress::V4>(&address.ip())) {
        std::uint32_t a = v4->address;
        return (a >> 24) == 127 || a == 0 || (a >> 16) == 0xA9FE; // loopback, unspecified, 169.254/16
    }
    const auto& v6 = std::get<SocketAddress::V6>(address.ip());
    if (v6.high == 0 && (v6.low == 0 || v6.low == 1)) return true;
    // The shift by 54 keeps the top 10 bits; 0xFE80 >> 6 is 0x3FA, so first groups fe80 to febf
    // match.
    return (v6.high >> 54) == (0xFE80u >> 6); // fe80::/10
}

void appendUnique(std::vector<SocketAddress>& list, const SocketAddress& address) {
    if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
}

} // namespace

std::vector<SocketAddress> select(const std::vector<InterfaceEntry>& entries, std::uint16_t port) {
    std::vector<SocketAddress> v4;
    std::vector<SocketAddress> v6;
    for (const auto& entry : entries) {
        if (!entry.address) continue;
        if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_RUNNING) == 0 || (entry.flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        if (isExcludedName(entry.name)) continue;
        SocketAddress address = *entry.address;
        // The port is set before the duplicate test, so entries that differ only in port count as
        // one.
        address.setPort(port);
        if (isDropped(address) || !isUsableCandidate(address)) continue;
        appendUnique(address.isIPv4() ? v4 : v6, address);
    }
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

std::vector<SocketAddress> current(std::uint16_t port) {
    ifaddrs* table = nullptr;
    if (getifaddrs(&table) != 0 || !table) return {};
    std::vector<InterfaceEntry> entries;
    for (ifaddrs* entry = table; entry; entry = entry->ifa_next) {
        InterfaceEntry item{entry->ifa_name ? entry->ifa_name : "", entry->ifa_flags, std::nullopt};
        item.address = SocketAddress::fromSockaddr(entry->ifa_addr);
        if (item.address) item.address->setPort(0); // interface addresses carry no port
        entries.push_back(std::move(item));
    }
    // The names were copied into strings, so the entries outlive the table.
    freeifaddrs(table);
    return select(entries, port);
}

} // namespace ombrel::LocalAddresses
