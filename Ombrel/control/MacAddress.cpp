/*
 * Turns typed or stored text into a checked host, port and kind, and answers questions about the
 * result. parse trims the text, cuts it into user-perceived characters and picks a path by
 * brackets and colon count; decideHost then sorts an unbracketed host into IPv6, IPv4 or host
 * name. The validators work on Character lists rather than bytes, so a digit or dot carrying a
 * combining mark is not mistaken for the plain one. No state is shared, but the order of the
 * checks decides which ParseError a caller sees.
 */
#include "Ombrel/control/MacAddress.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include "Ombrel/protocol/UnicodeText.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

namespace ombrel {
namespace {

// One user-perceived character: its UTF-8 text and its first scalar.
struct Character {
    std::string text;
    UChar32 first = 0;

    // Compares the whole cluster, so a '.' followed by a combining accent is not a dot and cannot
    // act as a separator.
    bool is(char c) const { return text.size() == 1 && text[0] == c; }
    bool isASCII() const { return text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80; }
    bool isDigit() const { return text.size() == 1 && text[0] >= '0' && text[0] <= '9'; }
    bool isLetter() const {
        return text.size() == 1 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
    }
    // Looks at the first scalar only: a space with a combining mark on it still counts as white
    // space.
    bool isWhitespace() const { return u_isUWhiteSpace(first); }
};

using Characters = std::vector<Character>;

// Splits into grapheme clusters. Bytes that are not UTF-8 become U+FFFD, which no rule accepts.
Characters charactersOf(const icu::UnicodeString& text) {
    Characters out;
    auto add = [&](std::int32_t start, std::int32_t end) {
        Character c;
        c.text = UnicodeText::toUTF8(text.tempSubStringBetween(start, end));
        c.first = text.char32At(start);
        out.push_back(std::move(c));
        return true;
    };
    // When clusters cannot be formed, each code point stands as a character of its own;
    // moveIndex32 keeps surrogate pairs whole.
    if (!UnicodeText::forEachCharacter(text, add)) {
        for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) add(i, text.moveIndex32(i, 1));
    }
    return out;
}

Characters charactersOf(std::string_view text) {
    return charactersOf(UnicodeText::fromUTF8(text));
}

bool isUWhiteSpace(UChar32 c) { return u_isUWhiteSpace(c); }

std::string join(Characters::const_iterator begin, Characters::const_iterator end) {
    std::string out;
    for (auto it = begin; it != end; ++it) out += it->text;
    return out;
}

// Splits at every character `separator`, keeping empty parts.
std::vector<Characters> split(const Characters& text, char separator) {
    // Starting with one empty part makes "a." give two parts, "a" and an empty one, which the
    // validators then reject.
    std::vector<Characters> parts(1);
    for (const auto& c : text) {
        if (c.is(separator)) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

bool validIPv4(const Characters& text) {
    const auto parts = split(text, '.');
    if (parts.size() != 4) return false;
    return std::all_of(parts.begin(), parts.end(), [](const Characters& part) {
        // Three digits at most keep value at or below 999, so it cannot overflow before the 255
        // test.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (const auto& c : part) {
            if (!c.isDigit()) return false;
            value = value * 10 + (c.text[0] - '0');
        }
        return value <= 255;
    });
}

bool validIPv6(const Characters& text) {
    if (std::none_of(text.begin(), text.end(), [](const Character& c) { return c.is(':'); })) return false;
    const auto percent = std::find_if(text.begin(), text.end(), [](const Character& c) { return c.is('%'); });
    if (percent != text.end()) {
        // inet_pton takes no zone, so it is checked here and cut off below. "fe80::1%en0" passes;
        // "fe80::1%" fails for its empty zone, and a second '%' fails as neither letter nor digit.
        const bool zoneOK = percent + 1 != text.end() && std::all_of(percent + 1, text.end(), [](const Character& c) {
                                return c.isLetter() || c.isDigit();
                            });
        if (!zoneOK) return false;
    }
    // inet_pton reads a C string: an embedded NUL would hide whatever follows it.
    if (!std::all_of(text.begin(), percent, [](const Character& c) { return c.isASCII() && c.text[0] != '\0'; })) {
        return false;
    }
    const std::string address = join(text.begin(), percent);
    in6_addr parsed;
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool validDNSLabel(const Characters& label) {
    // The empty test must come first: front() and back() need a character.
    if (label.empty() || label.size() > 63) return false;
    if (label.front().is('-') || label.back().is('-')) return false;
    return std::all_of(label.begin(), label.end(),
                       [](const Character& c) { return c.isLetter() || c.isDigit() || c.is('-'); });
}

bool validHostName(const Characters& text) {
    // Empty labels survive split, so "a..b" and "a." both fail here; decideHost removes one
    // trailing dot beforehand.
    if (text.empty() || text.size() > 253) return false;
    const auto labels = split(text, '.');
    return std::all_of(labels.begin(), labels.end(), [](const Characters& label) { return validDNSLabel(label); });
}

std::optional<std::uint16_t> portFrom(Characters::const_iterator begin, Characters::const_iterator end) {
    // Five digits at most keep value below 100000, so it cannot overflow. "00080" gives 80, while
    // "000080" is refused for its length.
    if (begin == end || end - begin > 5) return std::nullopt;
    unsigned value = 0;
    for (auto it = begin; it != end; ++it) {
        if (!it->isDigit()) return std::nullopt;
        value = value * 10 + unsigned(it->text[0] - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Tries the kinds from strictest to loosest. The port has been decided by the caller and is only
// carried into the result.
std::variant<MacAddress, MacAddress::ParseError> decideHost(const Characters& host, std::optional<std::uint16_t> port) {
    using Kind = MacAddress::Kind;
    if (validIPv6(host)) return MacAddress{join(host.begin(), host.end()), port, Kind::ipv6};
    // Also true for an empty host, so ":80" ends as invalidHost here. "1.2.3" and "1.2.3.4." end
    // the same way, since a trailing dot is dropped only for names.
    const bool digitsAndDots =
        std::all_of(host.begin(), host.end(), [](const Character& c) { return c.isDigit() || c.is('.'); });
    if (digitsAndDots) {
        // Never taken as a host name, however it fails.
        if (!validIPv4(host)) return MacAddress::ParseError::invalidHost;
        return MacAddress{join(host.begin(), host.end()), port, Kind::ipv4};
    }
    // Removes one dot only: "Studio.Local." becomes "studio.local", but "a.." leaves "a." and
    // fails on its empty last label.
    auto end = host.end();
    if (!host.empty() && host.back().is('.')) --end;
    const Characters name(host.begin(), end);
    if (!validHostName(name)) return MacAddress::ParseError::invalidHost;
    return MacAddress{asciiLowercased(join(name.begin(), name.end())), port, Kind::hostname};
}

} // namespace

std::variant<MacAddress, MacAddress::ParseError> MacAddress::parse(std::string_view input) {
    // Trimming works on scalars, before characters are formed.
    const icu::UnicodeString unicode = UnicodeText::trimmed(UnicodeText::fromUTF8(input), isUWhiteSpace);
    if (unicode.isEmpty()) return ParseError::empty;
    const Characters text = charactersOf(unicode);

    for (const auto& c : text) {
        // Runs before any splitting, so "mac:80/x" gives invalidHost rather than invalidPort.
        if (c.isWhitespace() || c.is('/') || c.is('@') || c.is('?') || c.is('#')) return ParseError::invalidHost;
    }

    if (text.front().is('[')) {
        const auto close = std::find_if(text.begin(), text.end(), [](const Character& c) { return c.is(']'); });
        if (close == text.end()) return ParseError::invalidHost;
        const Characters host(text.begin() + 1, close);
        const auto rest = close + 1;
        if (rest == text.end()) {
            if (!validIPv6(host)) return ParseError::invalidHost;
            return MacAddress{join(host.begin(), host.end()), std::nullopt, Kind::ipv6};
        }
        if (!rest->is(':')) return ParseError::invalidHost;
        // The bracketed host is decided before the port.
        if (!validIPv6(host)) return ParseError::invalidHost;
        // A colon with nothing after it is an error, not a missing port: "[::1]:" gives
        // invalidPort, "[::1]:80" gives host "::1" and port 80.
        const auto port = portFrom(rest + 1, text.end());
        if (!port) return ParseError::invalidPort;
        return MacAddress{join(host.begin(), host.end()), port, Kind::ipv6};
    }

    // Two or more colons mean a bare IPv6 address without a port, so "fe80::1:80" is read whole as
    // an address. A port after IPv6 needs brackets.
    const auto colons = std::count_if(text.begin(), text.end(), [](const Character& c) { return c.is(':'); });
    if (colons == 1) {
        // One colon always separates host and port, and the port is decided first.
        const auto colon = std::find_if(text.begin(), text.end(), [](const Character& c) { return c.is(':'); });
        const auto port = portFrom(colon + 1, text.end());
        if (!port) return ParseError::invalidPort;
        return decideHost(Characters(text.begin(), colon), port);
    }
    return decideHost(text, std::nullopt);
}

std::optional<MacAddress> MacAddress::from(std::string_view text) {
    auto result = parse(text);
    if (auto* address = std::get_if<MacAddress>(&result)) return std::move(*address);
    return std::nullopt;
}

NetworkEndpoint MacAddress::endpoint(std::uint16_t defaultPort) const {
    return NetworkEndpoint{host, port.value_or(defaultPort)};
}

std::string MacAddress::description() const {
    if (!port) return host;
    // Without the brackets, parse would take the port for the address's last group.
    if (kind == Kind::ipv6) return "[" + host + "]:" + std::to_string(*port);
    return host + ":" + std::to_string(*port);
}

// Works on the text of host and relies on the form parse gives it for each kind.
bool MacAddress::isOverlayNetwork() const {
    switch (kind) {
    case Kind::ipv4: {
        std::vector<long long> numbers;
        std::string_view rest = host;
        while (!rest.empty()) {
            const std::size_t dot = rest.find('.');
            std::string_view part = rest.substr(0, dot);
            rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
            if (part.empty()) continue;
            // A decimal integer: an optional sign, then digits only.
            if (part.size() > 1 && part.front() == '+' && part[1] != '-') part.remove_prefix(1);
            long long value = 0;
            // from_chars accepts '-' but not '+', hence the sign removed above. Leaving "+-5"
            // alone keeps it from being read as -5. A part with trailing characters or a value too
            // large is not counted.
            const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
            if (error == std::errc() && end == part.data() + part.size()) numbers.push_back(value);
        }
        return numbers.size() == 4 && numbers[0] == 100 && numbers[1] >= 64 && numbers[1] <= 127;
    }
    // parse keeps the typed letter case of IPv6, so "FD7A:115C:A1E0::1" matches only after
    // lowering.
    case Kind::ipv6: return asciiLowercased(host).starts_with(kOverlayIPv6Prefix);
    // Compared as it stands because parse has lower-cased names already. The suffix starts with a
    // dot, so the bare "overlay.internal" does not match.
    case Kind::hostname: return host.ends_with(kOverlayDNSSuffix);
    }
    return false;
}

// These four test the text exactly as given, without parse's trimming, trailing-dot removal or
// rule for digits and dots. So isValidHostName refuses "mac." though parse accepts it, and accepts
// "1.2.3" though parse does not.
bool MacAddress::isValidIPv4(std::string_view text) { return validIPv4(charactersOf(text)); }
bool MacAddress::isValidIPv6(std::string_view text) { return validIPv6(charactersOf(text)); }
bool MacAddress::isValidHostName(std::string_view text) { return validHostName(charactersOf(text)); }
bool MacAddress::isValidDNSLabel(std::string_view text) { return validDNSLabel(charactersOf(text)); }

} // namespace ombrel

// Covers the same three fields as operator==, so equal addresses hash alike; a field added to the
// struct may be added here too.
std::size_t std::hash<ombrel::MacAddress>::operator()(const ombrel::MacAddress& address) const noexcept {
    std::size_t h = std::hash<std::string>()(address.host);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    // 0x10000 is one above the largest port, so an absent port does not share a number with a real
    // one.
    mix(address.port ? std::hash<std::uint32_t>()(*address.port) : std::size_t(0x10000));
    mix(static_cast<std::size_t>(address.kind));
    return h;
}
