/*
 * Builds the list of STUN servers from the settings, falling back to the built-in list when no
 * entry parses.
 */
#include "Ombrel/remote/STUNServer.hpp"

#include "Ombrel/runtime/UserDefaults.hpp"

#include <charconv>

namespace ombrel {

std::vector<STUNServer> STUNServer::defaults() {
    return {{"stun.l.google.com", 19302}, {"stun1.l.google.com", 19302}, {"stun.cloudflare.com", 3478}};
}

std::optional<STUNServer> STUNServer::parse(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // Exactly one colon is accepted here, so an IPv6 literal without brackets is refused
        // instead of having its last group taken for the port.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty() || port.empty()) return std::nullopt;
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == '[' || c == ']') return std::nullopt;
    }
    std::uint16_t number = 0;
    // The 16-bit target makes 70000 fail as out of range, and the end check refuses trailing
    // characters as in "80x".
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number == 0) return std::nullopt;
    return STUNServer{std::string(host), number};
}

std::vector<STUNServer> STUNServer::configured(const UserDefaults& settings) {
    auto value = settings.value(settingKey);
    if (!value || !value->is_array()) return defaults();
    std::vector<STUNServer> servers;
    for (const auto& entry : *value) {
        // An unusable entry is skipped on its own; the valid ones around it still count.
        if (!entry.is_string()) continue;
        if (auto server = parse(entry.get<std::string>())) servers.push_back(std::move(*server));
    }
    return servers.empty() ? defaults() : servers;
}

} // namespace ombrel
