#pragma once

#include "Ombrel/control/NetworkEndpoint.hpp"

#include "Ombrel/coding/Bytes.hpp"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ombrel {

// An IPv4 address, or an IPv6 address with its scope (interface index, 0 for none), and a port.
// IPv4-mapped IPv6 addresses are always held as IPv4, so a peer reaching a dual-stack socket over
// IPv4 compares equal to the same peer seen on an IPv4 socket or read from a candidate text.
class SocketAddress {
public:
    struct V4 {
        std::uint32_t address = 0; // first octet most significant
        friend bool operator==(const V4&, const V4&) = default;
    };
    struct V6 {
        std::uint64_t high = 0; // address bytes 0 to 7, big-endian
        std::uint64_t low = 0;  // address bytes 8 to 15, big-endian
        std::uint32_t scopeID = 0;
        friend bool operator==(const V6&, const V6&) = default;
    };
    using IP = std::variant<V4, V6>;

    // A system socket address ready for sendto or bind.
    struct Native {
        sockaddr_storage storage{};
        socklen_t length = 0;
    };

    // An IPv4-mapped V6 becomes V4 (its scope dropped).
    SocketAddress(IP ip, std::uint16_t port);
    static SocketAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);

    // 16 bytes: IPv6 with that scope (or IPv4 when mapped); 4 bytes: IPv4; anything else: none.
    static std::optional<SocketAddress> fromBytes(std::span<const std::uint8_t> bytes, std::uint16_t port,
                                                  std::uint32_t scopeID = 0);
    // From a storage as recvfrom or getsockname fill it; none for families other than IPv4 and IPv6.
    static std::optional<SocketAddress> fromStorage(const sockaddr_storage& storage);
    // An IPv4 or IPv6 system address (as a socket, an interface list or a resolver gives it).
    static std::optional<SocketAddress> fromSockaddr(const ::sockaddr* address);
    // A numeric host ("192.0.2.7", "2001:db8::1", "fe80::1%4" or "fe80::1%eth0"); names are never resolved.
    static std::optional<SocketAddress> fromHost(std::string_view host, std::uint16_t port);
    // The text form: "192.0.2.7:4500", "[2001:db8::1]:4500", "[fe80::1%4]:4500".
    static std::optional<SocketAddress> parse(std::string_view text);

    const IP& ip() const { return ip_; }
    std::uint16_t port() const { return port_; }
    void setPort(std::uint16_t port) { port_ = port; }

    std::string description() const;
    // The address alone ("?" when the platform cannot print it), with "%scope" for scoped IPv6.
    std::string ipText() const;
    // The address as a host and port to connect to, without the scope: a remote stream's peer
    // host, and the endpoint of the control connection that runs over it.
    NetworkEndpoint endpoint() const;
    // 4 or 16 bytes in network order, without the scope.
    Bytes bytes() const;
    bool isIPv4() const { return std::holds_alternative<V4>(ip_); }
    bool isLoopback() const;
    // The address to pass to the system; an IPv4 address on a dual-stack socket becomes ::ffff:a.b.c.d.
    Native sockaddr(bool dualStack) const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

private:
    IP ip_;
    std::uint16_t port_;
};

} // namespace ombrel

template <>
struct std::hash<ombrel::SocketAddress> {
    std::size_t operator()(const ombrel::SocketAddress& a) const noexcept;
};
