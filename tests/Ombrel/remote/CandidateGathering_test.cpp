/*
 * Follows address gathering from interface selection, through merging public and local addresses,
 * to a full query of STUN servers. The first two steps are tested as plain functions on lists. The
 * gathering tests use a fixture with a simulated clock and network: a test calls gather, advances
 * the clock, then reads the stored result and the time it arrived. Delays therefore cost no real
 * waiting and can be compared exactly.
 */
#include "Ombrel/remote/LocalAddresses.hpp"
#include "Ombrel/remote/RemoteCandidates.hpp"
#include "Ombrel/remote/RemoteEndpoint.hpp"
#include "support/STUNResponses.hpp"
#include "support/SimulatedClock.hpp"
#include "support/SimulatedNetwork.hpp"

#include <gtest/gtest.h>

#include <net/if.h>

#include <map>

namespace ombrel {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so only pass text that is a valid address with a port.
SocketAddress at(const char* text) {
    return *SocketAddress::parse(text);
}

TEST(LocalAddresses, KeepsOnlyUsableAddressesOfOrdinaryInterfaces) {
    const unsigned up = IFF_UP | IFF_RUNNING;
    // Adds a scope to an IPv6 address. The IPv4 check has to come first, since std::get would
    // throw for an address that holds the other kind.
    auto v6 = [](const char* text, std::uint32_t scope = 0) {
        auto a = *SocketAddress::parse(text);
        if (a.isIPv4()) return a;
        auto ip = std::get<SocketAddress::V6>(a.ip());
        ip.scopeID = scope;
        return SocketAddress(ip, 0);
    };
    // The rows fail for different reasons: interface flags, the address itself, or the interface
    // name. Those from bridge0 on carry ordinary addresses, so only the name can exclude them.
    std::vector<LocalAddresses::InterfaceEntry> entries = {
        {"lo", up | IFF_LOOPBACK, at("127.0.0.1:0")},
        {"eth0", up, at("192.168.1.5:0")},
        {"eth0", up, v6("[2001:db8::5]:0")},
        {"eth0", up, v6("[fe80::5]:0", 2)},
        {"eth0", up, std::nullopt},
        {"wlan0", up, at("10.0.0.7:0")},
        {"wlan0", up, at("10.0.0.7:0")},
        {"eth1", IFF_UP, at("10.1.0.1:0")},          // not running
        {"eth2", up, at("169.254.3.4:0")},
        {"eth3", up, at("127.0.0.2:0")},
        {"eth4", up, at("0.0.0.0:0")},
        {"eth5", up, v6("[::1]:0")},
        {"eth6", up, v6("[::ffff:10.2.0.1]:0")},   // mapped: counted as IPv4
        {"bridge0", up, at("10.3.0.1:0")},
        {"ap1", up, at("10.4.0.1:0")},
        {"awdl0", up, v6("[2001:db8::77]:0")},
        {"docker0", up, at("172.17.0.1:0")},
        {"br-0f2e", up, at("172.18.0.1:0")},
        {"virbr0", up, at("192.168.122.1:0")},
        {"veth9a1", up, v6("[2001:db8::99]:0")},
    };
    // IPv4 comes before IPv6 even though eth0 lists its IPv6 address ahead of wlan0. The repeated
    // wlan0 address appears once, and port 0 is replaced by the port passed in.
    EXPECT_EQ(LocalAddresses::select(entries, 4500),
              (std::vector<SocketAddress>{at("192.168.1.5:4500"), at("10.0.0.7:4500"), at("10.2.0.1:4500"),
                                          at("[2001:db8::5]:4500")}));
    // The machine's own table never yields an unusable address.
    for (const auto& address : LocalAddresses::current(4500)) {
        // An empty list passes too, as the machine running the test may have no usable interface.
        EXPECT_FALSE(address.isLoopback()) << address.description();
        EXPECT_EQ(address.port(), 4500);
    }
}

TEST(RemoteCandidates, MappedFirstWithoutDuplicatesAndAtMostTwelve) {
    std::vector<SocketAddress> mapped = {at("203.0.113.1:4500"), at("192.168.1.5:4500"), at("203.0.113.1:4500"),
                                         at("0.0.0.0:4500")};
    std::vector<SocketAddress> local = {at("192.168.1.5:4500"), at("10.0.0.7:4500")};
    auto candidates = RemoteCandidates::assemble(mapped, local);
    EXPECT_EQ(candidates.publicAddresses, (std::vector<SocketAddress>{at("203.0.113.1:4500"), at("192.168.1.5:4500")}));
    EXPECT_EQ(candidates.addresses,
              (std::vector<SocketAddress>{at("203.0.113.1:4500"), at("192.168.1.5:4500"), at("10.0.0.7:4500")}));

    std::vector<SocketAddress> many;
    for (int i = 1; i <= 15; ++i) many.push_back(SocketAddress::ipv4(203, 0, 113, static_cast<std::uint8_t>(i), 4500));
    candidates = RemoteCandidates::assemble(many, {});
    // The cap cuts the tail of the combined list only: the twelfth address, many[11], is the last
    // one kept, while the public list still holds 15.
    EXPECT_EQ(candidates.addresses.size(), 12u);
    EXPECT_EQ(candidates.addresses.back(), many[11]);
    EXPECT_EQ(candidates.publicAddresses.size(), 15u);
}

// An endpoint at 192.0.2.10:5000 and three STUN servers: a and b answer over IPv4 and IPv6 after
// `answerDelay`, c never answers.
class GatheringTest : public ::testing::Test {
protected:
    SimulatedClock clock;
    std::shared_ptr<SimulatedNetwork> network = std::make_shared<SimulatedNetwork>(5ms);
    QueuePtr main = clock.makeQueue("main");
    // The resolver reads this map when it is called, so a test can remove a server before
    // gathering.
    std::map<std::string, std::vector<SocketAddress>> names = {
        {"a.example", {at("198.51.100.1:3478"), at("[2001:db8:a::1]:3478")}},
        {"b.example", {at("198.51.100.2:3478"), at("[2001:db8:b::1]:3478")}},
        {"c.example", {at("198.51.100.3:3478")}},
    };
    // Keeps the server sockets alive, since their handlers hold only weak references.
    std::vector<std::shared_ptr<DatagramSocket>> servers;
    std::shared_ptr<RemoteEndpoint> endpoint;
    Duration answerDelay = 10ms;
    // Goes up with each answer so that no two mapped addresses are equal; otherwise removing
    // duplicates would leave one per address family instead of four.
    int mappedPort = 40000;
    std::optional<RemoteCandidates> result;
    TimePoint resultAt{};

    void SetUp() override {
        endpoint = RemoteEndpoint::create(
            clock.makeQueue("Ombrel.RemoteEndpoint"), network->bind(at("192.0.2.10:5000")),
            [this](std::vector<STUNServer> list, std::function<void(std::vector<SocketAddress>)> done) {
                std::vector<SocketAddress> out;
                for (const auto& s : list) {
                    // Indexing with an erased host inserts an empty list, so that server simply
                    // resolves to no address.
                    for (const auto& a : names[s.host]) out.push_back(a);
                }
                done(out);
            });
        // A fixed local address keeps the real interfaces of the machine out of the results.
        endpoint->setLocalAddressSource([](std::uint16_t port) {
            return std::vector<SocketAddress>{SocketAddress::ipv4(192, 0, 2, 10, port)};
        });
        // No socket is bound for c.example, so requests to it get no reply.
        for (const auto& name : {"a.example", "b.example"}) {
            for (const auto& address : names[name]) {
                auto socket = network->bind(address);
                // A strong reference captured in the socket's own handler would keep the socket
                // alive forever. The delayed reply locks this one and sends nothing if the socket
                // is gone.
                std::weak_ptr<DatagramSocket> weak = socket;
                auto queue = clock.makeQueue("stun");
                socket->start(queue, [this, weak, queue](std::span<const std::uint8_t> datagram, const SocketAddress& from) {
                    auto id = testing::stunRequestID(datagram);
                    if (!id) return;
                    const bool v6 = !from.isIPv4();
                    // The reported address has the same family as the sender.
                    SocketAddress mapped = v6 ? at("[2001:db8:ffff::1]:0") : at("203.0.113.50:0");
                    mapped.setPort(static_cast<std::uint16_t>(mappedPort++));
                    queue->postAfter(answerDelay, [weak, reply = testing::stunBindingSuccess(*id, mapped), from] {
                        if (auto s = weak.lock()) s->send(reply, from);
                    });
                });
                servers.push_back(socket);
            }
        }
    }

    // The timeout is in seconds. The callback notes the simulated time, which lets tests check
    // when the result came even though they advance the clock well past it.
    void gather(double timeout) {
        endpoint->gatherCandidates({{"a.example", 3478}, {"b.example", 3478}, {"c.example", 3478}}, timeout, main,
                                   [this](RemoteCandidates c) {
                                       result = std::move(c);
                                       resultAt = clock.now();
                                   });
    }
};

TEST_F(GatheringTest, TimeoutFirstResumesWithTheAnswersSoFar) {
    const auto start = clock.now();
    gather(1.0);
    clock.advance(5s);
    ASSERT_TRUE(result);
    // The silent server's query would last 1500 ms, as the next test shows, so the one-second
    // timeout ends the wait first.
    EXPECT_EQ(resultAt - start, 1s);
    EXPECT_EQ(result->publicAddresses.size(), 4u);
    // Two servers answering over two families give four public addresses, and the local one
    // follows as the fifth.
    EXPECT_EQ(result->addresses.size(), 5u);
    EXPECT_EQ(result->addresses.back(), at("192.0.2.10:5000"));
}

TEST_F(GatheringTest, SilentServerEndsTheWaitWhenItsQueryEnds) {
    const auto start = clock.now();
    gather(5.0);
    clock.advance(6s);
    ASSERT_TRUE(result);
    // The unanswered query gives up by itself after 1500 ms, and gathering ends then instead of
    // waiting out the five seconds.
    EXPECT_EQ(resultAt - start, 1500ms);
    EXPECT_EQ(result->publicAddresses.size(), 4u);
}

TEST_F(GatheringTest, AllAnsweringResumesAtTheLastAnswer) {
    // Without the silent server, the last answer is what ends the wait.
    names.erase("c.example");
    const auto start = clock.now();
    gather(5.0);
    clock.advance(6s);
    ASSERT_TRUE(result);
    EXPECT_LT(resultAt - start, 100ms);
    EXPECT_EQ(result->publicAddresses.size(), 4u);
}

TEST_F(GatheringTest, ZeroTimeoutStillAsksEveryServerButResumesAtOnce) {
    // Clears the log so that the count below covers this gathering alone.
    network->clearLog();
    gather(0);
    clock.advance(5ms);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->publicAddresses.empty());
    EXPECT_EQ(result->addresses, std::vector<SocketAddress>{at("192.0.2.10:5000")});
    // Two addresses each for a and b, and one for c.
    EXPECT_EQ(network->log().size(), 5u); // one request to each resolved server address
    // Emptied so that the second call has to deliver a result of its own; a negative timeout must
    // also resume at once.
    result.reset();
    gather(-1);
    clock.advance(5ms);
    EXPECT_TRUE(result);
}

} // namespace
} // namespace ombrel
