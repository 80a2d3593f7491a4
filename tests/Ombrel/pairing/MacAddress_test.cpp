/*
 * Checks how an address typed by a user becomes a host, an optional port and a kind, and how it is
 * written out and used again. parse() reports which error occurred, while from() gives just a
 * value or nothing. Parsed addresses then supply a text form, an endpoint with a default port, a
 * test for the overlay network, and equality with a hash.
 */
#include "Ombrel/control/MacAddress.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace ombrel;

namespace {

using Kind = MacAddress::Kind;
using Error = MacAddress::ParseError;
using Expected = std::variant<MacAddress, Error>;

// Both lengths used below end inside the fourth label: 253 leaves it 61 characters and 254 leaves
// it 62. No label is too long, so only the total length decides between them. The total must be at
// least 1, because back() needs a character.
std::string labels(std::size_t total) {
    // Labels of 63 characters joined by dots, cut to `total` characters without ending on a dot.
    std::string out;
    while (out.size() < total) {
        if (!out.empty()) out += '.';
        out += std::string(63, 'a');
    }
    out.resize(total);
    if (out.back() == '.') out.back() = 'b';
    return out;
}

// Results are compared as text so that a failure prints something readable. Port "none" stays
// distinct from any number, and kinds and errors appear as their integer values.
std::string show(const Expected& e) {
    if (auto* a = std::get_if<MacAddress>(&e)) {
        return "(" + a->host + ", " + (a->port ? std::to_string(*a->port) : "none") + ", " +
               std::to_string(static_cast<int>(a->kind)) + ")";
    }
    return "error " + std::to_string(static_cast<int>(std::get<Error>(e)));
}

TEST(MacAddress, ParsesEveryExample) {
    // A port has one to five digits and lies in 1 to 65535: "00080" reads as 80, but "000080" has
    // six digits and is refused. One colon separates a host from its port, so "fe80:1" is host
    // fe80 with port 1. With more colons and no brackets the whole text is an IPv6 address, so the
    // 8080 in "::1:8080" belongs to the address.
    struct Case {
        std::string input;
        Expected expected;
    };
    // The order of checks shows when two parts are wrong. Without brackets the port is judged
    // first, so "bad_host:99999" is a port error and "bad_host:80" a host error; with brackets the
    // host comes first, as in "[zz]:99999". Host names are put in lower case and lose one trailing
    // dot, while IPv6 text keeps its case and its zone. A host of digits and dots must be a full
    // IPv4 address: "1.2.3" is not taken as a name.
    const std::vector<Case> cases = {
        {"", Error::empty},
        {" \n\t \r\n", Error::empty},
        {"192.168.1.20", MacAddress{"192.168.1.20", std::nullopt, Kind::ipv4}},
        {"  192.168.1.20\n", MacAddress{"192.168.1.20", std::nullopt, Kind::ipv4}},
        {"192.168.1.20:47470", MacAddress{"192.168.1.20", 47470, Kind::ipv4}},
        {"192.168.1.256", Error::invalidHost},
        {"1.2.3", Error::invalidHost},
        {"010.1.1.1", MacAddress{"010.1.1.1", std::nullopt, Kind::ipv4}},
        {"Studio-Mac.Example.", MacAddress{"studio-mac.example", std::nullopt, Kind::hostname}},
        {"Studio Mac.example", Error::invalidHost},
        {"-studio.example", Error::invalidHost},
        {"studio-.example", Error::invalidHost},
        {"studio..example", Error::invalidHost},
        {".studio.example", Error::invalidHost},
        {"admin@studio.example", Error::invalidHost},
        {"studio.example/path", Error::invalidHost},
        {"studio.example:0", Error::invalidPort},
        {"studio.example:65536", Error::invalidPort},
        {"studio.example:080a", Error::invalidPort},
        {"studio.example:000080", Error::invalidPort},
        {"studio.example:", Error::invalidPort},
        {"studio.example:00080", MacAddress{"studio.example", 80, Kind::hostname}},
        {"studio.example:65535", MacAddress{"studio.example", 65535, Kind::hostname}},
        {"bad_host:99999", Error::invalidPort},
        {"bad_host:80", Error::invalidHost},
        {"[zz]:99999", Error::invalidHost},
        {"fe80::1", MacAddress{"fe80::1", std::nullopt, Kind::ipv6}},
        {"fe80::1%en0", MacAddress{"fe80::1%en0", std::nullopt, Kind::ipv6}},
        {"fe80::1%", Error::invalidHost},
        {"fe80::1%en-0", Error::invalidHost},
        {"[FE80::1]:8080", MacAddress{"FE80::1", 8080, Kind::ipv6}},
        {"[fe80::1%en0]:8080", MacAddress{"fe80::1%en0", 8080, Kind::ipv6}},
        {"[::1]", MacAddress{"::1", std::nullopt, Kind::ipv6}},
        {"[::1]x", Error::invalidHost},
        {"[::1", Error::invalidHost},
        {"[::1]:", Error::invalidPort},
        {"[192.168.1.20]", Error::invalidHost},
        {"::1:8080", MacAddress{"::1:8080", std::nullopt, Kind::ipv6}},
        {"::ffff:192.168.1.20", MacAddress{"::ffff:192.168.1.20", std::nullopt, Kind::ipv6}},
        {labels(253), MacAddress{labels(253), std::nullopt, Kind::hostname}},
        {labels(254), Error::invalidHost},
        {std::string(63, 'x') + ".example", MacAddress{std::string(63, 'x') + ".example", std::nullopt, Kind::hostname}},
        {std::string(64, 'x') + ".example", Error::invalidHost},
        {":80", Error::invalidHost},
        {"fe80:1", MacAddress{"fe80", 1, Kind::hostname}},
        // Outside text beyond the examples: non-ASCII letters, a combining mark that makes a colon
        // part of another character, a no-break space, an embedded NUL, bytes that are not UTF-8.
        {"stüdio.example", Error::invalidHost},
        {"studio:\xCC\x81" "80", Error::invalidHost},
        {"studio\xC2\xA0mac", Error::invalidHost},
        {std::string("::1\0x", 5), Error::invalidHost},
        {"studio\xff.example", Error::invalidHost},
    };
    for (const auto& c : cases) {
        const Expected got = MacAddress::parse(c.input);
        EXPECT_EQ(show(got), show(c.expected)) << "input: " << c.input;
        // from() must succeed for exactly the inputs that parse() accepts.
        EXPECT_EQ(MacAddress::from(c.input).has_value(), std::holds_alternative<MacAddress>(c.expected));
        if (auto* address = std::get_if<MacAddress>(&got)) {
            // Writing an accepted address out and reading it again must give an equal one, so the
            // text form can be stored in its place.
            EXPECT_EQ(MacAddress::from(address->description()), *address) << "text form of " << c.input;
        }
    }
}

TEST(MacAddress, TextForm) {
    EXPECT_EQ((MacAddress{"example.host.name", 22, Kind::hostname}).description(), "example.host.name:22");
    EXPECT_EQ((MacAddress{"10.0.0.2", std::nullopt, Kind::ipv4}).description(), "10.0.0.2");
    // Brackets appear only together with a port. Without them the port would read as one more
    // group of the IPv6 address; without a port they are dropped.
    EXPECT_EQ(MacAddress::from("[FE80::1]:8080")->description(), "[FE80::1]:8080");
    EXPECT_EQ(MacAddress::from("[::1]")->description(), "::1");
}

TEST(MacAddress, EndpointTakesTheDefaultPortOnlyWhenNoneWasGiven) {
    EXPECT_EQ(MacAddress::from("studio.local")->endpoint(49152), (NetworkEndpoint{"studio.local", 49152}));
    EXPECT_EQ(MacAddress::from("10.0.0.2:7000")->endpoint(49152), (NetworkEndpoint{"10.0.0.2", 7000}));
    // The endpoint takes the bare host: brackets are gone, but the zone stays, since a link-local
    // address needs it to name the interface.
    EXPECT_EQ(MacAddress::from("[fe80::1%en0]:22")->endpoint(49152), (NetworkEndpoint{"fe80::1%en0", 22}));
    EXPECT_EQ(MacAddress::from("::1")->endpoint(0), (NetworkEndpoint{"::1", 0})); // any port
}

TEST(MacAddress, OverlayNetwork) {
    struct Case {
        const char* input;
        bool overlay;
    };
    const Case cases[] = {
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"100.63.255.255", false},
        {"100.128.0.1", false},
        {"100.064.0.1:22", true},
        {"FD7A:115C:A1E0::5", true},
        {"fd7a:115c:a1e1::5", false},
        {"studio.example", false},
        {"studio.overlay.internal.example", false},
        {"Studio.Home-Net.OVERLAY.internal", true},
    };
    for (const auto& c : cases) {
        const auto address = MacAddress::from(c.input);
        // Each input must parse first, so a false result below comes from the overlay test and not
        // from a refused address.
        ASSERT_TRUE(address) << c.input;
        EXPECT_EQ(address->isOverlayNetwork(), c.overlay) << c.input;
    }
}

TEST(MacAddress, EqualityAndHashCoverAllFields) {
    const MacAddress a{"studio.example", 80, Kind::hostname};
    // The second a is a duplicate and collapses into the first. The other three differ from it by
    // a missing port, another port or another kind alone, so four remain.
    std::unordered_set<MacAddress> set{a, a, MacAddress{"studio.example", std::nullopt, Kind::hostname},
                                       MacAddress{"studio.example", 81, Kind::hostname},
                                       MacAddress{"studio.example", 80, Kind::ipv4}};
    EXPECT_EQ(set.size(), 4u);
}

} // namespace
