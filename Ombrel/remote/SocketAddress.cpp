/*
 * Moves an IP address and port between text, raw bytes, system socket structures and one compact
 * value. Text goes from parse() through fromHost() to fromBytes(), and every route in ends in the
 * constructor, which folds IPv4-mapped IPv6 into V4. Equality and the hash can therefore compare
 * the stored numbers directly. On the way out, bytes() feeds ipText(), on which description() and
 * endpoint() build, while sockaddr() fills the system form itself. Input that cannot be read gives
 * an empty optional.
 */
#include "Ombrel/remote/SocketAddress.hpp"

#include "Ombrel/coding/ByteOrder.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace ombrel {

namespace {

bool isMapped(std::uint64_t high, std::uint64_t low) {
    return high == 0 && (low >> 32) == 0xFFFF;
}

SocketAddress::IP normalised(SocketAddress::IP ip) {
    if (auto* v6 = std::get_if<SocketAddress::V6>(&ip); v6 && isMapped(v6->high, v6->low)) {
        return SocketAddress::V4{static_cast<std::uint32_t>(v6->low)};
    }
    return ip;
}

// `p` must point at 8 readable bytes. The span is exactly as long as the value read at offset 0,
// which is why the result is dereferenced unchecked.
std::uint64_t readHalf(const std::uint8_t* p) {
    return *readUInt64BigEndian(std::span<const std::uint8_t>(p, 8), 0);
}

// Digits with at most one leading sign and nothing else, as the standard integer parsers accept.
template <class T>
std::optional<T> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        // std::from_chars takes no '+', and no '-' for unsigned types, so the sign is removed by
        // hand. A second sign, as in "+-5", then fails in from_chars.
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The error code catches overflow, such as "65536" for a 16-bit port; the end check catches
    // trailing text, such as "80x".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative && value != 0) return std::nullopt; // "-0" is the only negative text in range
    return value;
}

} // namespace

SocketAddress::SocketAddress(IP ip, std::uint16_t port) : ip_(normalised(ip)), port_(port) {}

SocketAddress SocketAddress::ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                  std::uint16_t port) {
    return SocketAddress(V4{(std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d},
                         port);
}

std::optional<SocketAddress> SocketAddress::fromBytes(std::span<const std::uint8_t> bytes, std::uint16_t port,
                                                      std::uint32_t scopeID) {
    if (bytes.size() == 4) {
        return SocketAddress::ipv4(bytes[0], bytes[1], bytes[2], bytes[3], port);
    }
    if (bytes.size() == 16) {
        return SocketAddress(V6{readHalf(bytes.data()), readHalf(bytes.data() + 8), scopeID}, port);
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::fromStorage(const sockaddr_storage& storage) {
    return fromSockaddr(reinterpret_cast<const ::sockaddr*>(&storage));
}

// The memory behind `address` must be as large as its family's structure, because that whole size
// is copied. Copying with memcpy also avoids relying on the pointer's alignment.
std::optional<SocketAddress> SocketAddress::fromSockaddr(const ::sockaddr* address) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 a;
        std::memcpy(&a, address, sizeof a);
        return fromBytes(std::span<const std::uint8_t>(a.sin6_addr.s6_addr, 16), ntohs(a.sin6_port),
                         a.sin6_scope_id);
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in a;
        std::memcpy(&a, address, sizeof a);
        return SocketAddress(V4{ntohl(a.sin_addr.s_addr)}, ntohs(a.sin_port));
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::fromHost(std::string_view host, std::uint16_t port) {
    if (auto percent = host.find('%'); percent != std::string_view::npos) {
        std::string address(host.substr(0, percent));
        std::string zone(host.substr(percent + 1));
        if (zone.empty()) return std::nullopt;
        std::uint32_t scope = 0;
        // A number is tried first, so an all-digit zone is taken as an interface index and not as
        // a name.
        if (auto number = parseDecimal<std::uint32_t>(zone)) {
            scope = *number;
        } else {
            scope = if_nametoindex(zone.c_str());
        }
        // Catches both a literal zone "0" and a name for which if_nametoindex found no interface,
        // as both give 0.
        if (scope == 0) return std::nullopt;
        std::uint8_t buffer[16];
        if (inet_pton(AF_INET6, address.c_str(), buffer) != 1) return std::nullopt;
        return fromBytes(buffer, port, scope);
    }
    // inet_pton needs a terminating NUL, which a string_view does not promise.
    std::string text(host);
    std::uint8_t buffer[16];
    if (inet_pton(AF_INET, text.c_str(), buffer) == 1) {
        return fromBytes(std::span<const std::uint8_t>(buffer, 4), port);
    }
    if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
        return fromBytes(buffer, port, 0);
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    std::string_view host;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // In "[2001:db8::1]:4500" the ']' is at index 12, so the host is the 11 characters from
        // index 1.
        host = text.substr(1, close - 1);
        auto rest = text.substr(close + 1);
        if (rest.empty() || rest.front() != ':') return std::nullopt;
        portText = rest.substr(1);
    } else {
        auto colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        // A second colon means IPv6 without brackets, where the port cannot be told from the last
        // address group.
        if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    auto port = parseDecimal<std::uint16_t>(portText);
    if (!port) return std::nullopt;
    return fromHost(host, *port);
}

Bytes SocketAddress::bytes() const {
    if (auto* v4 = std::get_if<V4>(&ip_)) {
        return Bytes{static_cast<std::uint8_t>(v4->address >> 24), static_cast<std::uint8_t>(v4->address >> 16),
                     static_cast<std::uint8_t>(v4->address >> 8), static_cast<std::uint8_t>(v4->address)};
    }
    const auto& v6 = std::get<V6>(ip_);
    Bytes out(16);
    storeUInt64BigEndian(out.data(), v6.high);
    storeUInt64BigEndian(out.data() + 8, v6.low);
    return out;
}

std::string SocketAddress::ipText() const {
    Bytes raw = bytes();
    // The longest IPv6 text has 45 characters, plus the terminating NUL.
    char buffer[46] = {};
    int family = isIPv4() ? AF_INET : AF_INET6;
    if (inet_ntop(family, raw.data(), buffer, sizeof buffer) == nullptr) return "?";
    std::string text(buffer);
    if (auto* v6 = std::get_if<V6>(&ip_); v6 && v6->scopeID != 0) {
        // The scope prints as a number even when it was parsed from a name: "fe80::1%eth0" on
        // interface 4 gives "fe80::1%4", which fromHost() reads back to the same scope.
        text += "%" + std::to_string(v6->scopeID);
    }
    return text;
}

NetworkEndpoint SocketAddress::endpoint() const {
    std::string host = ipText();
    // Without a '%', find() gives npos and the whole host is kept.
    host = host.substr(0, host.find('%'));
    return NetworkEndpoint{std::move(host), port_};
}

std::string SocketAddress::description() const {
    if (isIPv4()) return ipText() + ":" + std::to_string(port_);
    return "[" + ipText() + "]:" + std::to_string(port_);
}

bool SocketAddress::isLoopback() const {
    if (auto* v4 = std::get_if<V4>(&ip_)) return (v4->address >> 24) == 127;
    const auto& v6 = std::get<V6>(ip_);
    return v6.high == 0 && v6.low == 1;
}

SocketAddress::Native SocketAddress::sockaddr(bool dualStack) const {
    Native native;
    std::memset(&native.storage, 0, sizeof native.storage);
    auto* v4 = std::get_if<V4>(&ip_);
    if (v4 && !dualStack) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(v4->address);
        std::memcpy(&native.storage, &a, sizeof a);
        native.length = sizeof a;
        return native;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port_);
    a.sin6_flowinfo = 0;
    // A dual-stack socket is an IPv6 socket, so the mapped form that the constructor folded away
    // is rebuilt here. Bytes 0 to 9 stay zero from the initialiser.
    if (v4) {
        a.sin6_addr.s6_addr[10] = 0xFF;
        a.sin6_addr.s6_addr[11] = 0xFF;
        a.sin6_addr.s6_addr[12] = static_cast<std::uint8_t>(v4->address >> 24);
        a.sin6_addr.s6_addr[13] = static_cast<std::uint8_t>(v4->address >> 16);
        a.sin6_addr.s6_addr[14] = static_cast<std::uint8_t>(v4->address >> 8);
        a.sin6_addr.s6_addr[15] = static_cast<std::uint8_t>(v4->address);
        a.sin6_scope_id = 0;
    } else {
        const auto& v6 = std::get<V6>(ip_);
        storeUInt64BigEndian(a.sin6_addr.s6_addr, v6.high);
        storeUInt64BigEndian(a.sin6_addr.s6_addr + 8, v6.low);
        a.sin6_scope_id = v6.scopeID;
    }
    std::memcpy(&native.storage, &a, sizeof a);
    // The length is that of the family's own structure, not of the larger storage around it.
    native.length = sizeof a;
    return native;
}

} // namespace ombrel

// Feeds the same fields that operator== compares, so equal addresses hash alike. The leading 0 or
// 1 marks the family, and each step mixes in the previous seed, so the order of the fields
// matters.
std::size_t std::hash<ombrel::SocketAddress>::operator()(const ombrel::SocketAddress& a) const noexcept {
    std::size_t seed = 0;
    auto feed = [&seed](std::uint64_t v) {
        seed ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    if (auto* v4 = std::get_if<ombrel::SocketAddress::V4>(&a.ip())) {
        feed(0);
        feed(v4->address);
    } else {
        const auto& v6 = std::get<ombrel::SocketAddress::V6>(a.ip());
        feed(1);
        feed(v6.high);
        feed(v6.low);
        feed(v6.scopeID);
    }
    feed(a.port());
    return seed;
}
