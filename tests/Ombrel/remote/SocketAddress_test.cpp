/*
 * Checks the address type that holds an IPv4 or IPv6 address, a port and, for IPv6, a scope. The
 * tests convert it from and to text, raw bytes and system socket structures, and mostly compare
 * the result with a directly built address. One rule runs through them: an IPv4-mapped IPv6
 * address becomes plain IPv4 and loses its scope, whichever way it came in, so the same peer
 * compares equal.
 */
#include "Ombrel/remote/SocketAddress.hpp"

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <unordered_set>

using namespace ombrel;

TEST(SocketAddress, ParsesAndPrintsTheTextForms) {
    struct Case {
        const char* text;
        const char* printed; // null: the same text
    };
    // Inputs whose printed form differs name it in the second field: mapped IPv4 is unwrapped,
    // needless brackets go, and a plus sign before the port is dropped.
    const Case cases[] = {
        {"192.0.2.7:4500", nullptr},
        {"[::1]:80", nullptr},
        {"[2001:db8::1]:4500", nullptr},
        {"[fe80::1%4]:5000", nullptr},
        {"[::ffff:192.0.2.1]:80", "192.0.2.1:80"},
        {"[192.0.2.7]:1", "192.0.2.7:1"}, // any host form is accepted inside brackets
        {"192.0.2.7:+80", "192.0.2.7:80"},
        {"10.0.0.1:0", nullptr},
        {"10.0.0.1:65535", nullptr},
    };
    for (const auto& c : cases) {
        auto address = SocketAddress::parse(c.text);
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->description(), c.printed ? c.printed : c.text);
        // Parsing the printed text must give the same address, so the printed form can be stored
        // and read back.
        EXPECT_EQ(SocketAddress::parse(address->description()), address) << c.text;
    }
    auto v4 = *SocketAddress::parse("192.0.2.7:4500");
    EXPECT_EQ(v4, SocketAddress::ipv4(192, 0, 2, 7, 4500));
    // The address is kept as a number with the first octet highest: C0 00 02 07 is 192.0.2.7.
    EXPECT_EQ(std::get<SocketAddress::V4>(v4.ip()).address, 0xC0000207u);
    auto scoped = *SocketAddress::parse("[fe80::1%4]:5000");
    EXPECT_EQ(std::get<SocketAddress::V6>(scoped.ip()).scopeID, 4u);
    EXPECT_TRUE(SocketAddress::parse("[::1]:80")->isLoopback());
    EXPECT_TRUE(SocketAddress::parse("127.3.0.1:80")->isLoopback());
    EXPECT_FALSE(SocketAddress::parse("[::2]:80")->isLoopback());
}

TEST(SocketAddress, RefusesMalformedTexts) {
    const char* bad[] = {
        "::1:80",            // IPv6 needs brackets
        "192.0.2.7:",        // empty port
        "192.0.2.7:65536",   // port out of range
        "192.0.2.7:8a",      // not a number
        "192.0.2.7:-1",      // negative
        "192.0.2.7:٨٠",      // not ASCII
        "[::1]80",           // no colon after the bracket
        "[::1:80",           // unclosed bracket
        "[fe80::1%0]:5000",  // zone 0
        "[fe80::1%]:5000",   // empty zone
        "[fe80::1%no-such-interface-here]:5000",
        "192.0.2.7%1:80",    // a zone needs an IPv6 literal
        "example.com:80",    // names are never resolved
        "192.0.2.7",         // no port
        "",
    };
    for (const char* text : bad) EXPECT_FALSE(SocketAddress::parse(text)) << text;
}

TEST(SocketAddress, ZoneMayNameAnInterface) {
    // Returns 0 when no interface has that name, which is also why zone 0 cannot be a valid scope.
    unsigned index = if_nametoindex("lo");
    if (index == 0) GTEST_SKIP() << "no loopback interface named lo";
    auto address = SocketAddress::fromHost("fe80::1%lo", 9);
    ASSERT_TRUE(address);
    EXPECT_EQ(std::get<SocketAddress::V6>(address->ip()).scopeID, index);
    // The zone prints as the interface's number, even when it was given by name.
    EXPECT_EQ(address->description(), "[fe80::1%" + std::to_string(index) + "]:9");
}

TEST(SocketAddress, EndpointIsTheAddressAndPortWithoutTheScope) {
    struct Case {
        SocketAddress address;
        NetworkEndpoint expected;
    };
    const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 203, 0, 113, 9};
    // V6 takes the upper 64 bits, the lower 64 bits and the scope. The last case has scope 4,
    // which the endpoint leaves out.
    const Case cases[] = {
        {SocketAddress::ipv4(192, 0, 2, 7, 40000), {"192.0.2.7", 40000}},
        {*SocketAddress::fromBytes(mapped, 5, 3), {"203.0.113.9", 5}},
        {SocketAddress(SocketAddress::V6{0x20010DB800000000ULL, 1, 0}, 443), {"2001:db8::1", 443}},
        {SocketAddress(SocketAddress::V6{0xFE80000000000000ULL, 1, 4}, 9), {"fe80::1", 9}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.address.endpoint(), c.expected) << c.address.description();
}

TEST(SocketAddress, BytesConstructorMapsAndChecksLength) {
    const std::uint8_t four[] = {192, 0, 2, 7};
    auto v4 = SocketAddress::fromBytes(four, 1, 9);
    ASSERT_TRUE(v4);
    EXPECT_TRUE(v4->isIPv4()); // the scope is ignored for IPv4
    EXPECT_EQ(v4->bytes(), Bytes(four, four + 4));
    const std::uint8_t five[] = {1, 2, 3, 4, 5};
    // Only 4 and 16 bytes make an address.
    EXPECT_FALSE(SocketAddress::fromBytes(five, 1));
    std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 7};
    auto fromMapped = SocketAddress::fromBytes(mapped, 1, 3);
    EXPECT_EQ(fromMapped, SocketAddress::ipv4(192, 0, 2, 7, 1));
    // The constructor from an IP case keeps the invariant too.
    SocketAddress viaCase(SocketAddress::V6{0, 0x0000FFFFC0000207ULL, 5}, 1);
    EXPECT_EQ(viaCase, SocketAddress::ipv4(192, 0, 2, 7, 1));
}

TEST(SocketAddress, SystemAddressesRoundTrip) {
    auto address = SocketAddress::ipv4(192, 0, 2, 7, 4500);
    // True asks for the form a dual-stack socket needs, with IPv4 written as a mapped IPv6
    // address; false gives a plain sockaddr_in.
    auto dual = address.sockaddr(true);
    EXPECT_EQ(dual.length, sizeof(sockaddr_in6));
    sockaddr_in6 six;
    // Copied out rather than cast, which avoids reading the storage through another type.
    std::memcpy(&six, &dual.storage, sizeof six);
    EXPECT_EQ(six.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(six.sin6_port), 4500);
    const std::uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 7};
    EXPECT_EQ(std::memcmp(six.sin6_addr.s6_addr, expected, 16), 0);
    // Reading the structure back unwraps the mapped form, so the round trip ends at the IPv4
    // address it began with.
    EXPECT_EQ(SocketAddress::fromStorage(dual.storage), address);

    auto plain = address.sockaddr(false);
    EXPECT_EQ(plain.length, sizeof(sockaddr_in));
    EXPECT_EQ(plain.storage.ss_family, AF_INET);
    EXPECT_EQ(SocketAddress::fromStorage(plain.storage), address);

    auto scoped = *SocketAddress::parse("[fe80::1%4]:5000");
    EXPECT_EQ(SocketAddress::fromStorage(scoped.sockaddr(true).storage), scoped);

    sockaddr_storage unknown{};
    // A family that is neither IPv4 nor IPv6 gives no address.
    unknown.ss_family = AF_UNIX;
    EXPECT_FALSE(SocketAddress::fromStorage(unknown));
}

TEST(SocketAddress, ScopeTakesPartInEquality) {
    auto a = *SocketAddress::parse("[fe80::1%4]:5000");
    auto b = *SocketAddress::fromHost("fe80::1", 5000);
    EXPECT_NE(a, b);
    // `a` goes in twice and `b` differs only in scope, so a size of 2 shows that duplicates
    // collapse and the scope still separates entries.
    std::unordered_set<SocketAddress> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    auto c = a;
    c.setPort(5001);
    EXPECT_NE(a, c);
}
