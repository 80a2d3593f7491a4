#include "Ombrel/control/PairingInvite.hpp"

#include "Ombrel/control/Pairing.hpp"

#include <algorithm>
#include <string_view>

namespace ombrel {
namespace {

constexpr std::string_view kHost = "pair";
constexpr std::string_view kDataItem = "d";

// The parts of a link this reader looks at. Views into the link text.
struct LinkParts {
    std::string_view scheme;
    std::string_view host;
    std::optional<std::string_view> query;
};

bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits an absolute URL into scheme, host and query (RFC 3986, section 3). None when the text is
// not a URL: characters a URL cannot hold, a bad scheme, port or percent escape. A URL without an
// authority has an empty host.
std::optional<LinkParts> splitURL(std::string_view url) {
    for (std::size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c >= 0x7f) return std::nullopt;
        if (c == '%' && (i + 2 >= url.size() || hexValue(url[i + 1]) < 0 || hexValue(url[i + 2]) < 0)) {
            return std::nullopt;
        }
    }
    LinkParts parts;
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    parts.scheme = url.substr(0, colon);
    for (std::size_t i = 0; i < parts.scheme.size(); ++i) {
        if (!isSchemeCharacter(parts.scheme[i], i == 0)) return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 1);
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        parts.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        authority = authority.substr(0, authority.find('/'));
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            authority = authority.substr(at + 1);
        }
        parts.host = authority;
        // An IP literal in brackets keeps its colons; otherwise a colon starts the port.
        if (const std::size_t portColon = authority.rfind(':');
            portColon != std::string_view::npos && !authority.ends_with(']')) {
            parts.host = authority.substr(0, portColon);
            const std::string_view port = authority.substr(portColon + 1);
            if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return std::nullopt;
            }
        }
    }
    return parts;
}

// Escapes were checked by splitURL.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The value of the first query item named "d": none when there is no such item, and an absent
// value when that item has no "=" at all. Later "d" items are never consulted.
std::optional<std::optional<std::string>> firstDataItem(std::string_view query) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view item = query.substr(start, end - start);
        const std::size_t equals = item.find('=');
        if (percentDecoded(item.substr(0, equals)) == kDataItem) {
            if (equals == std::string_view::npos) return std::optional<std::string>();
            return std::optional<std::string>(percentDecoded(item.substr(equals + 1)));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Strings of a JSON document that carried the secret are wiped before the document goes.
void wipeSecret(auto& json) {
    if (auto it = json.find("secret"); it != json.end() && it->is_string()) wipe(it->template get_ref<std::string&>());
}

} // namespace

std::string PairingInvite::link() const {
    std::string value;
    Json ordered = toJson(*this);
    nlohmann::json sorted(ordered); // std::map based: members come out in key order
    wipeSecret(ordered);
    try {
        std::string text = sorted.dump();
        value = base64::encodeURL(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        wipe(text);
    } catch (const nlohmann::json::exception&) {
        value.clear(); // a name that is not valid UTF-8 has no JSON form
    }
    wipeSecret(sorted);
    return std::string(Pairing::urlScheme) + "://" + std::string(kHost) + "?" + std::string(kDataItem) + "=" + value;
}

std::optional<PairingInvite> PairingInvite::fromLink(std::string_view link) {
    const auto parts = splitURL(link);
    if (!parts || parts->scheme != Pairing::urlScheme) return std::nullopt;
    if (parts->host != kHost) return std::nullopt;
    if (!parts->query) return std::nullopt;
    auto item = firstDataItem(*parts->query);
    if (!item || !*item) return std::nullopt;

    std::string text = std::move(**item);
    auto json = base64::decodeURL(text, true);
    wipe(text);
    if (!json) return std::nullopt;

    std::optional<PairingInvite> invite;
    Json document;
    try {
        document = parseJson(std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
        invite = fromJson<PairingInvite>(document);
    } catch (const DecodingError&) {
    }
    wipe(*json);
    wipeSecret(document);
    if (!invite || invite->publicKey.size() != 32 || invite->secret.size() < Pairing::minimumSecretSize) {
        return std::nullopt;
    }
    return invite;
}

} // namespace ombrel

std::size_t std::hash<ombrel::PairingInvite>::operator()(const ombrel::PairingInvite& invite) const noexcept {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    auto bytes = [](std::span<const std::uint8_t> b) {
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    };
    mix(std::hash<std::string>()(invite.macID));
    mix(std::hash<std::string>()(invite.name));
    mix(bytes(invite.publicKey));
    mix(bytes(invite.secret));
    mix(invite.hosts.size());
    for (const auto& host : invite.hosts) mix(std::hash<std::string>()(host));
    mix(invite.port);
    mix(std::hash<std::int64_t>()(invite.protocolVersion));
    return h;
}
