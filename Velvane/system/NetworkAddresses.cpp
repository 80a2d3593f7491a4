/*
 * Collects the IPv4 and hardware addresses of this host's network interfaces as text without
 * duplicates. readInterfaces walks the system's list and copies it into InterfaceAddress entries;
 * the filters that take entries do the choosing without asking the system, and the overloads
 * without arguments join the two. Each such call walks the interfaces afresh, so nothing is cached
 * between them.
 */
#include "Velvane/system/NetworkAddresses.hpp"

#include "Ombrel/remote/CandidateAddress.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace velvane::NetworkAddresses {

namespace {

void sortUnique(std::vector<std::string>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

bool isUp(const InterfaceAddress& e) { return (e.flags & IFF_UP) != 0; }
bool isLoopback(const InterfaceAddress& e) { return (e.flags & IFF_LOOPBACK) != 0; }

// A tunnel carries IP without an Ethernet link of its own: point-to-point links and any link type
// other than Ethernet (tun devices report none), whatever the interface is called.
bool isTunnel(const InterfaceAddress& e) {
    return (e.flags & IFF_POINTOPOINT) != 0 || (e.linkType != 0 && e.linkType != ARPHRD_ETHER);
}

// Bridges, virtual pairs and container links share or fake the hardware of others: no use for waking.
bool isVirtualLink(std::string_view name) {
    return ombrel::isVirtualLinkInterface(name);
}

} // namespace

bool isSharedAddressSpace(std::string_view text) {
    std::vector<unsigned long> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view piece = text.substr(start, dot - start);
        start = dot + 1;
        if (piece.empty()) continue;
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
    }
    return numbers.size() == 4 && numbers[0] == 100 && numbers[1] >= 64 && numbers[1] <= 127;
}

std::vector<std::string> overlayIPv4Addresses(const std::vector<InterfaceAddress>& entries) {
    std::vector<std::string> list;
    // The range alone does not decide, as a provider may hand out the same addresses on an
    // ordinary link; the interface must be a tunnel too.
    for (const auto& e : entries)
        if (e.ipv4 && isUp(e) && !isLoopback(e) && isTunnel(e) && isSharedAddressSpace(*e.ipv4)) list.push_back(*e.ipv4);
    sortUnique(list);
    return list;
}

std::vector<std::string> localIPv4Addresses(const std::vector<InterfaceAddress>& entries) {
    std::vector<std::string> ordinary;
    std::vector<std::string> overlay;
    for (const auto& e : entries) {
        // 169.254 addresses are link-local: they are not routed beyond their own link.
        if (!e.ipv4 || !isUp(e) || isLoopback(e) || e.ipv4->starts_with("169.254.")) continue;
        (isSharedAddressSpace(*e.ipv4) ? overlay : ordinary).push_back(*e.ipv4);
    }
    sortUnique(ordinary);
    sortUnique(overlay);
    ordinary.insert(ordinary.end(), overlay.begin(), overlay.end());
    return ordinary;
}

std::vector<std::string> hardwareAddresses(const std::vector<InterfaceAddress>& entries) {
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<std::string> list;
    for (const auto& e : entries) {
        if (!e.hardware || e.hardware->size() != 6 || !isUp(e) || isLoopback(e) || isVirtualLink(e.interface)) continue;
        if (std::all_of(e.hardware->begin(), e.hardware->end(), [](std::uint8_t b) { return b == 0; })) continue;
        std::string text;
        for (std::uint8_t b : *e.hardware) {
            if (!text.empty()) text.push_back(':');
            text.push_back(digits[b >> 4]);
            text.push_back(digits[b & 0xF]);
        }
        list.push_back(std::move(text));
    }
    sortUnique(list);
    return list;
}

std::vector<InterfaceAddress> readInterfaces() {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) return {};
    // The link type comes with an interface's AF_PACKET entry, while its IPv4 address has an entry
    // of its own. This first pass gathers the types by name so that the second can attach them
    // whatever order the entries come in.
    std::map<std::string, std::uint16_t> linkTypes;
    for (const ifaddrs* a = head; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_name && a->ifa_addr->sa_family == AF_PACKET)
            linkTypes[a->ifa_name] = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr)->sll_hatype;

    std::vector<InterfaceAddress> entries;
    for (const ifaddrs* a = head; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name) continue;
        InterfaceAddress entry;
        entry.interface = a->ifa_name;
        entry.flags = a->ifa_flags;
        if (const auto type = linkTypes.find(entry.interface); type != linkTypes.end()) entry.linkType = type->second;
        if (a->ifa_addr->sa_family == AF_INET) {
            char host[1025];
            if (getnameinfo(a->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
                continue;
            entry.ipv4 = std::string(host);
        } else if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // sll_addr is a fixed array while sll_halen is a reported length; the cap keeps the
            // copy within the array.
            const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
            entry.hardware = ombrel::Bytes(link->sll_addr, link->sll_addr + length);
        } else {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    // Frees the whole list at once; the entries hold copies, so none of them points into it.
    freeifaddrs(head);
    return entries;
}

std::vector<std::string> overlayIPv4Addresses() { return overlayIPv4Addresses(readInterfaces()); }
std::vector<std::string> localIPv4Addresses() { return localIPv4Addresses(readInterfaces()); }
std::vector<std::string> hardwareAddresses() { return hardwareAddresses(readInterfaces()); }

} // namespace velvane::NetworkAddresses
