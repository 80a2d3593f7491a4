#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

class UserDefaults;

// A STUN server to ask for this socket's public address: a host name or an IP literal and a port.
struct STUNServer {
    std::string host;
    std::uint16_t port = 0;

    // The setting that overrides the built-in list: an array of "host:port" texts.
    static constexpr std::string_view settingKey = "stunServers";

    // Three public servers on the internet (ports 19302, 19302 and 3478).
    static std::vector<STUNServer> defaults();
    // The servers the setting names, or the defaults when it is absent, unreadable or names none.
    static std::vector<STUNServer> configured(const UserDefaults& defaults);
    // "host:port", "[v6]:port"; none without a port or with an empty host.
    static std::optional<STUNServer> parse(std::string_view text);

    std::string description() const { return host + ":" + std::to_string(port); }

    friend bool operator==(const STUNServer&, const STUNServer&) = default;
};

} // namespace ombrel

template <>
struct std::hash<ombrel::STUNServer> {
    std::size_t operator()(const ombrel::STUNServer& s) const noexcept {
        return std::hash<std::string>()(s.host) * 31 + s.port;
    }
};
