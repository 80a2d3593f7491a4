/*
 * Lists of made-up interface entries are passed to NetworkAddresses, which filters them into host
 * addresses, overlay addresses and hardware addresses. The tables mix entries to keep with entries
 * to drop, so each expected list shows both the filter and the order. A last test uses the
 * overloads without arguments on the machine's real interfaces and checks only rules that hold
 * anywhere.
 */
#include "Velvane/system/NetworkAddresses.hpp"

#include <gtest/gtest.h>

#include <net/if.h>
#include <net/if_arp.h>

using namespace velvane;

namespace {

constexpr unsigned up = IFF_UP | IFF_RUNNING;

// An entry carries either an IPv4 address or hardware bytes here, and the other field is empty. An
// interface with both therefore appears twice, as enp3s0 does in the wake test.
InterfaceAddress ipv4(std::string name, std::string address, unsigned flags = up, std::uint16_t link = ARPHRD_ETHER) {
    return InterfaceAddress{std::move(name), flags, link, std::move(address), std::nullopt};
}
InterfaceAddress hardware(std::string name, ombrel::Bytes bytes, unsigned flags = up) {
    return InterfaceAddress{std::move(name), flags, ARPHRD_ETHER, std::nullopt, std::move(bytes)};
}

using List = std::vector<std::string>;

TEST(NetworkAddresses, SharedAddressSpace) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"100.64.0.1", true},       {"100.127.255.254", true}, {"100.63.255.255", false},
        {"100.128.0.0", false},     {"10.64.0.1", false},      {"100.64.0", false},
        {"100..64.0.1", true},      {"100.64.0.1.5", false},   {"100.x.64.0.1", true},
        {"", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(NetworkAddresses::isSharedAddressSpace(text), expected) << text;
}

TEST(NetworkAddresses, InviteHostsAndOverlayAddresses) {
    const std::vector<InterfaceAddress> machine = {
        ipv4("lo", "127.0.0.1", up | IFF_LOOPBACK, ARPHRD_LOOPBACK),
        ipv4("wlp2s0", "192.168.1.21"),
        ipv4("tailscale0", "100.101.102.103", up | IFF_POINTOPOINT, ARPHRD_NONE),
        ipv4("enp3s0", "192.168.1.20"),
        ipv4("enp3s0", "169.254.7.7"),                       // link-local
        ipv4("eth1", "10.0.0.9", IFF_RUNNING),               // down
        ipv4("eth2", "100.64.5.5"),                          // provider address on Ethernet
        ipv4("wg0", "100.64.9.9", IFF_UP, ARPHRD_NONE),      // a tunnel named anything
        ipv4("tun1", "10.8.0.2", up | IFF_POINTOPOINT, ARPHRD_NONE),
        ipv4("eth3", "192.168.1.20"),                        // same address twice
        ipv4("eth4", "10.0.0.10"),
        ipv4("eth5", "10.0.0.9"),
    };
    EXPECT_EQ(NetworkAddresses::localIPv4Addresses(machine),
              (List{"10.0.0.10", "10.0.0.9", "10.8.0.2", "192.168.1.20", "192.168.1.21", "100.101.102.103",
                    "100.64.5.5", "100.64.9.9"}));
    // Being in the shared range is not enough: eth2 is left out for its Ethernet link type, and
    // tun1 for its range. wg0 has neither IFF_RUNNING nor IFF_POINTOPOINT, so neither flag is
    // required.
    EXPECT_EQ(NetworkAddresses::overlayIPv4Addresses(machine), (List{"100.101.102.103", "100.64.9.9"}));
    EXPECT_TRUE(NetworkAddresses::localIPv4Addresses({}).empty());
}

TEST(NetworkAddresses, WakeAddresses) {
    const std::vector<InterfaceAddress> machine = {
        hardware("enp3s0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}),
        hardware("wlp2s0", {0xAA, 0xBB, 0xCC, 0x00, 0x01, 0x02}),
        hardware("eth9", {0xAA, 0xBB, 0xCC, 0x00, 0x01, 0x02}),          // duplicate
        hardware("lo", {0, 0, 0, 0, 0, 0}, up | IFF_LOOPBACK),
        hardware("eth1", {0, 0, 0, 0, 0, 0}),                            // all zero
        hardware("eth2", {1, 2, 3, 4, 5, 6}, IFF_RUNNING),               // down
        hardware("ib0", ombrel::Bytes(20, 0x11)),                        // not six bytes
        hardware("docker0", {2, 0x42, 0, 0, 0, 1}),
        hardware("br-5f1e", {2, 0x42, 0, 0, 0, 2}),
        hardware("virbr0", {2, 0x42, 0, 0, 0, 3}),
        hardware("veth12ab", {2, 0x42, 0, 0, 0, 4}),
        ipv4("enp3s0", "192.168.1.20"),
    };
    // The docker, bridge and veth entries are up and have six non-zero bytes, so their names rule
    // them out. The locally administered bit can't be the reason, since 0xAA has it set as well
    // and wlp2s0 is kept.
    EXPECT_EQ(NetworkAddresses::hardwareAddresses(machine), (List{"00:1a:2b:3c:4d:5e", "aa:bb:cc:00:01:02"}));
}

// The machine's own interfaces: whatever they are, the lists keep their rules.
TEST(NetworkAddresses, RealInterfaces) {
    const auto entries = NetworkAddresses::readInterfaces();
    const auto hosts = NetworkAddresses::localIPv4Addresses();
    for (const auto& host : hosts) {
        EXPECT_FALSE(host.starts_with("127.")) << host;
        EXPECT_FALSE(host.starts_with("169.254.")) << host;
    }
    for (const auto& address : NetworkAddresses::hardwareAddresses()) {
        // Six pairs of hex digits and five colons make 17 characters.
        EXPECT_EQ(address.size(), 17u);
        EXPECT_NE(address, "00:00:00:00:00:00");
    }
    for (const auto& overlay : NetworkAddresses::overlayIPv4Addresses())
        EXPECT_TRUE(NetworkAddresses::isSharedAddressSpace(overlay));
    // Loopback is always there, with its address and its link type.
    const auto loopback = std::find_if(entries.begin(), entries.end(), [](const InterfaceAddress& e) {
        // Comparing with an optional lets entries without an IPv4 address simply fail to match,
        // with no dereference.
        return e.ipv4 == std::optional<std::string>("127.0.0.1");
    });
    ASSERT_NE(loopback, entries.end());
    EXPECT_TRUE(loopback->flags & IFF_LOOPBACK);
    EXPECT_EQ(loopback->linkType, ARPHRD_LOOPBACK);
}

} // namespace
