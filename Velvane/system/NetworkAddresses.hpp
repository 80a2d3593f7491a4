#pragma once

#include "Velvane/system/InterfaceAddress.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velvane {

// Where the host can be reached and woken. Every list is read afresh on each call, free of
// duplicates and sorted as text. Safe on any thread.
namespace NetworkAddresses {

// True for an IPv4 text in 100.64.0.0/10, the shared address space overlay networks use.
bool isSharedAddressSpace(std::string_view text);

// Overlay-network IPv4 addresses: on an up tunnel interface (point-to-point, or a link that is
// not Ethernet) and in the shared address space.
std::vector<std::string> overlayIPv4Addresses();
// The addresses for a pairing invite: up, non-loopback IPv4 addresses except link-local ones,
// ordinary ones first, then those in the shared address space.
std::vector<std::string> localIPv4Addresses();
// Wake addresses: six-byte, non-zero hardware addresses of up Ethernet-like interfaces that are
// not loopback, bridges, virtual pairs or container links, as "aa:bb:cc:dd:ee:ff".
std::vector<std::string> hardwareAddresses();

// The same rules over a given list of interface addresses.
std::vector<std::string> overlayIPv4Addresses(const std::vector<InterfaceAddress>& entries);
std::vector<std::string> localIPv4Addresses(const std::vector<InterfaceAddress>& entries);
std::vector<std::string> hardwareAddresses(const std::vector<InterfaceAddress>& entries);

// The machine's interface addresses (getifaddrs); empty when the walk fails.
std::vector<InterfaceAddress> readInterfaces();

} // namespace NetworkAddresses

} // namespace velvane
