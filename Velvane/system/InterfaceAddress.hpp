#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velvane {

// One address of a network interface, as the interface walk sees it.
struct InterfaceAddress {
    std::string interface;                 // the interface's name
    unsigned flags = 0;                    // IFF_* flags of the interface
    std::uint16_t linkType = 0;            // ARPHRD_* type of the interface's link; 0 when unknown
    std::optional<std::string> ipv4;       // an IPv4 address in numeric text
    std::optional<ombrel::Bytes> hardware; // a link-layer address (the bytes the link reports)

    bool operator==(const InterfaceAddress&) const = default;
};

} // namespace velvane
