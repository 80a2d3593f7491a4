#pragma once

#include "Ombrel/control/NetworkEndpoint.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ombrel {

// A host's address as a user types it or as the phone keeps it for a saved Mac: an IPv4 address,
// an IPv6 address (optionally with a zone) or a host name, with an optional port.
struct MacAddress {
    enum class Kind { ipv4, ipv6, hostname };
    enum class ParseError { empty, invalidHost, invalidPort };

    // IPv4: as typed. IPv6: as typed without brackets, letter case kept, with its "%" zone if one
    // was given. Host name: lower-cased, without a trailing dot.
    std::string host;
    std::optional<std::uint16_t> port; // 1...65535 when present
    Kind kind = Kind::hostname;

    bool operator==(const MacAddress&) const = default;

    // Reads outside text (what a user typed, what was stored). Characters are user-perceived
    // characters (grapheme clusters); the first rule that fails decides the error.
    static std::variant<MacAddress, ParseError> parse(std::string_view text);
    // None exactly when parse() gives an error.
    static std::optional<MacAddress> from(std::string_view text);

    // The host alone without a port; with one, "[host]:port" for IPv6 and "host:port" otherwise.
    // Parsing it gives back an equal address.
    std::string description() const;

    // Where to connect: the host as it stands (an address literal or a name) and the port, or
    // `defaultPort` when none was given.
    NetworkEndpoint endpoint(std::uint16_t defaultPort) const;

    // Whether the address belongs to the overlay network (100.64.0.0/10, its IPv6 prefix, or a name
    // under its DNS suffix).
    bool isOverlayNetwork() const;

    static bool isValidIPv4(std::string_view text);
    static bool isValidIPv6(std::string_view text);
    static bool isValidHostName(std::string_view text);
    static bool isValidDNSLabel(std::string_view text);
};

// The overlay network's DNS suffix (a setting of this build: host names under it are overlay hosts)
// and its IPv6 prefix, both lower case.
inline constexpr std::string_view kOverlayDNSSuffix = ".overlay.internal";
inline constexpr std::string_view kOverlayIPv6Prefix = "fd7a:115c:a1e0:";

} // namespace ombrel

template <>
struct std::hash<ombrel::MacAddress> {
    std::size_t operator()(const ombrel::MacAddress& address) const noexcept;
};
