/*
 * Checks how STUN binding messages are built and decoded, how servers are read from settings, and
 * how the client runs its transactions. The message tests feed in fixed or hand-built datagrams
 * and need no clock. The client tests share a fixture that puts the client on a simulated queue,
 * records what it sends, and resolves names from a table. A test there queries, reads the recorded
 * requests, answers them or moves virtual time, then looks at the single completion.
 */
#include "Ombrel/remote/DispatchStreamScheduler.hpp"
#include "Ombrel/remote/STUNClient.hpp"
#include "Ombrel/remote/STUNMessage.hpp"
#include "Ombrel/remote/STUNServer.hpp"
#include "Ombrel/runtime/UserDefaults.hpp"
#include "support/Hex.hpp"
#include "support/STUNResponses.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ombrel {
namespace {

using testing::hex;
using namespace std::chrono_literals;

// The published STUN test vectors (RFC 5769): a request and the IPv4 and IPv6 responses.
const Bytes sampleRequest = hex(
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e74"
    "002400046e0001ff80290008932ff9b151263b36000600096576746a3a68367659202020"
    "000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e57a3bcf");
// The XOR-coded address can be checked by hand: port a147 xor 2112 is 8055, or 32853, and e112a643
// xor 2112a442 is c0000201, or 192.0.2.1.
const Bytes sampleIPv4Response = hex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220"
    "002000080001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d7"
    "80280004c07d4c96");
const Bytes sampleIPv6Response = hex(
    "010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220"
    "002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf1"
    "1784c97c8292c275bfe3ed4180280004c8fb0b4c");
// Bytes 8 to 19 of all three vectors, right after the cookie 2112a442.
const STUNMessage::TransactionID sampleID = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

TEST(STUNMessage, PublishedResponsesDecodeAndRequestsAreRefused) {
    auto v4 = STUNMessage::decodeBindingSuccess(sampleIPv4Response);
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->transactionID, sampleID);
    EXPECT_EQ(v4->mapped, *SocketAddress::parse("192.0.2.1:32853"));

    auto v6 = STUNMessage::decodeBindingSuccess(sampleIPv6Response);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->mapped, *SocketAddress::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));

    EXPECT_TRUE(STUNMessage::isMessage(sampleRequest));
    // The request has a sound header, so isMessage takes it, but its type 0001 is not a binding
    // success and decoding must refuse it.
    EXPECT_FALSE(STUNMessage::decodeBindingSuccess(sampleRequest));
}

TEST(STUNMessage, MessageTestAndRequestLayout) {
    EXPECT_EQ(STUNMessage::bindingRequest(sampleID), hex("000100002112a442b7e7a701bc34d686fa87dfae"));
    Bytes request = STUNMessage::bindingRequest(sampleID);
    EXPECT_TRUE(STUNMessage::isMessage(request));
    Bytes remote = request;
    // STUN keeps the top two bits of the first byte zero; 0xC1 sets both, which lets other traffic
    // on the same socket be told apart.
    remote[0] = 0xC1;
    EXPECT_FALSE(STUNMessage::isMessage(remote));
    Bytes longer = request;
    // The length field still says 0, so 21 bytes no longer equal the 20-byte header plus the
    // stated length.
    longer.push_back(0);
    EXPECT_FALSE(STUNMessage::isMessage(longer));
    // 19 bytes are one short of the fixed header.
    EXPECT_FALSE(STUNMessage::isMessage(Bytes(request.begin(), request.begin() + 19)));
    // Answers are matched to requests by this ID, so two draws must not repeat.
    EXPECT_NE(STUNMessage::transactionID(), STUNMessage::transactionID());
}

TEST(STUNMessage, AttributeRules) {
    const auto mapped = *SocketAddress::parse("198.51.100.7:4500");
    const auto other = *SocketAddress::parse("203.0.113.9:1234");
    using testing::stunAddressValue;
    using testing::stunMessage;
    const auto& id = sampleID;
    // Both kinds in either order: the XOR-coded one wins.
    for (bool xorFirst : {true, false}) {
        // Passing the ID makes an XOR-coded value, and passing null a plain one. The two addresses
        // differ so that the result shows which attribute was used.
        std::vector<testing::STUNAttribute> attributes = {{0x0020, stunAddressValue(mapped, &id)},
                                                          {0x0001, stunAddressValue(other, nullptr)}};
        if (!xorFirst) std::swap(attributes[0], attributes[1]);
        auto decoded = STUNMessage::decodeBindingSuccess(stunMessage(0x0101, id, attributes));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->mapped, mapped);
    }
    auto plainOnly = STUNMessage::decodeBindingSuccess(stunMessage(0x0101, id, {{0x0001, stunAddressValue(other, nullptr)}}));
    ASSERT_TRUE(plainOnly);
    EXPECT_EQ(plainOnly->mapped, other);
    // A success response that carries no address attribute yields nothing.
    EXPECT_FALSE(STUNMessage::decodeBindingSuccess(stunMessage(0x0101, id, {{0x8022, Bytes{'x'}}})));
    // An error response, even with an address.
    EXPECT_FALSE(STUNMessage::decodeBindingSuccess(stunMessage(0x0111, id, {{0x0020, stunAddressValue(mapped, &id)}})));
    // An IPv4 value of 12 bytes does not decode; a later good one fills the slot.
    Bytes wide = stunAddressValue(mapped, &id);
    // A proper IPv4 value has 8 bytes. The four added zeros leave the family and address intact,
    // so only the length check can reject it.
    wide.resize(12);
    EXPECT_FALSE(STUNMessage::decodeBindingSuccess(stunMessage(0x0101, id, {{0x0020, wide}})));
    auto refilled = STUNMessage::decodeBindingSuccess(
        stunMessage(0x0101, id, {{0x0020, wide}, {0x0020, stunAddressValue(mapped, &id)}}));
    ASSERT_TRUE(refilled);
    EXPECT_EQ(refilled->mapped, mapped);
    // An attribute whose padded length runs past the message.
    Bytes overrun = stunMessage(0x0101, id, {{0x0020, stunAddressValue(mapped, &id)}});
    // Offsets 22 and 23 hold the first attribute's length, after the 20-byte header and the 2-byte
    // type. A length of 13 pads to 16, but only 8 value bytes follow.
    overrun[22] = 0;
    overrun[23] = 13;
    EXPECT_FALSE(STUNMessage::decodeBindingSuccess(overrun));
    // A length field that is no multiple of 4, or that disagrees with the datagram.
    Bytes odd = stunMessage(0x0101, id, {{0x0020, stunAddressValue(mapped, &id)}});
    // The field starts at 12, from 4 bytes of attribute header and 8 of value. The first step
    // makes it 10, which is no multiple of 4; the second makes it 8, which is aligned but short of
    // the datagram.
    odd[3] = static_cast<std::uint8_t>(odd[3] - 2);
    EXPECT_FALSE(STUNMessage::decodeBindingSuccess(odd));
    odd[3] = static_cast<std::uint8_t>(odd[3] - 2);
    EXPECT_FALSE(STUNMessage::decodeBindingSuccess(odd));
    // IPv6 uses the transaction ID in its key.
    const auto v6 = *SocketAddress::parse("[2001:db8::42]:9");
    auto decoded = STUNMessage::decodeBindingSuccess(stunMessage(0x0101, id, {{0x0020, stunAddressValue(v6, &id)}}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->mapped, v6);
}

TEST(STUNServer, DescriptionSettingsAndLiterals) {
    STUNServer server{"192.0.2.1", 3478};
    EXPECT_EQ(server.description(), "192.0.2.1:3478");
    // A literal host becomes an address with no lookup, while a name gives nothing and must go
    // through the resolver.
    EXPECT_EQ(STUNClient::literal(server), SocketAddress::parse("192.0.2.1:3478"));
    EXPECT_FALSE(STUNClient::literal(STUNServer{"stun.example.org", 3478}));

    auto defaults = STUNServer::defaults();
    ASSERT_EQ(defaults.size(), 3u);
    EXPECT_EQ(defaults[0].port, 19302);
    EXPECT_EQ(defaults[1].port, 19302);
    EXPECT_EQ(defaults[2].port, 3478);

    auto settings = UserDefaults::inMemory();
    EXPECT_EQ(STUNServer::configured(*settings), defaults);
    // Unusable entries are skipped one by one: "bad" has no port and 7 is not a string. The two
    // good ones keep their order, and the IPv6 host loses its brackets.
    settings->setValue(STUNServer::settingKey, Json::array({"stun.example.org:3478", "[2001:db8::1]:19302", "bad", 7}));
    EXPECT_EQ(STUNServer::configured(*settings),
              (std::vector<STUNServer>{{"stun.example.org", 3478}, {"2001:db8::1", 19302}}));
    // When no entry is usable the defaults come back, not an empty list.
    settings->setValue(STUNServer::settingKey, Json::array({"no-port"}));
    EXPECT_EQ(STUNServer::configured(*settings), defaults);
}

// Runs a real client against a simulated clock. The send callback only records, and the resolver
// callback answers from `names`, so no test touches the network. Client calls are posted to
// `queue`, where its timers run as well.
class STUNClientTest : public ::testing::Test {
protected:
    struct Sent {
        TimePoint at;
        Bytes datagram;
        SocketAddress to;
    };

    // Declaration order matters from here to `client`: the queue is made from the clock, the
    // scheduler from the queue, and the client from both.
    SimulatedClock clock;
    QueuePtr queue = clock.makeQueue("Ombrel.RemoteEndpoint");
    std::shared_ptr<DispatchStreamScheduler> scheduler = std::make_shared<DispatchStreamScheduler>(queue);
    std::vector<Sent> sent;
    // Addresses by host name. Their ports are placeholders, since the resolver callback overwrites
    // them with the server's port.
    std::map<std::string, std::vector<SocketAddress>> names;
    std::vector<std::function<void()>> heldResolutions; // resolutions the test lets finish later
    bool holdResolutions = false;
    std::shared_ptr<STUNClient> client = std::make_shared<STUNClient>(
        queue, scheduler,
        [this](std::span<const std::uint8_t> datagram, const SocketAddress& to) {
            sent.push_back({clock.now(), Bytes(datagram.begin(), datagram.end()), to});
        },
        [this](std::vector<STUNServer> servers, std::function<void(std::vector<SocketAddress>)> done) {
            // Stands in for name resolution. A literal is used as it is. A host missing from
            // `names` gets an empty entry through operator[], so it adds no address and counts as
            // unresolvable.
            std::vector<SocketAddress> addresses;
            for (const auto& server : servers) {
                if (auto literal = STUNClient::literal(server)) {
                    addresses.push_back(*literal);
                    continue;
                }
                // At most one IPv4 and one IPv6 address survive per host, so a name with two IPv4
                // and one IPv6 address leads to two transactions.
                for (auto address : STUNClient::firstOfEachFamily(names[server.host])) {
                    address.setPort(server.port);
                    addresses.push_back(address);
                }
            }
            if (holdResolutions) {
                // Both values are captured by copy, so the resolution can still finish long after
                // the query call has returned, even after a cancel.
                heldResolutions.push_back([done, addresses] { done(addresses); });
            } else {
                done(addresses);
            }
        });

    // Empty until a query completes, which keeps "not finished" apart from "finished with no
    // mappings".
    std::optional<std::vector<STUNMapping>> result;
    int completions = 0;

    // Starts a query on the client's queue and runs the work that is due now. Virtual time does
    // not reach the retransmission timers, so tests move the clock themselves.
    void query(std::vector<STUNServer> servers) {
        queue->post([this, servers] {
            client->query(servers, [this](std::vector<STUNMapping> mappings) {
                result = std::move(mappings);
                ++completions;
            });
        });
        clock.runUntilIdle();
    }

    // Answers a recorded request with its own transaction ID. `from` is separate from the request
    // because the client also checks the sender. A failed ASSERT here leaves only this helper, not
    // the calling test.
    void answer(const Sent& request, const SocketAddress& from, const SocketAddress& mapped) {
        auto id = testing::stunRequestID(request.datagram);
        ASSERT_TRUE(id);
        Bytes response = testing::stunBindingSuccess(*id, mapped);
        queue->post([this, response, from] { client->handle(response, from); });
        clock.runUntilIdle();
    }
};

TEST_F(STUNClientTest, SixTransactionsForThreeDualStackServersCompleteWithAnswersInArrivalOrder) {
    for (auto name : {"a.example", "b.example", "c.example"}) {
        names[name] = {*SocketAddress::parse("192.0.2.10:1"), *SocketAddress::parse("192.0.2.11:1"),
                       *SocketAddress::parse("[2001:db8::10]:1")};
    }
    // The first IPv4 address now differs per server, but b and c still share [2001:db8::10]:19302.
    // Six requests are expected all the same, so equal addresses are not merged.
    names["b.example"][0] = *SocketAddress::parse("192.0.2.20:1");
    names["c.example"][0] = *SocketAddress::parse("192.0.2.30:1");
    query({{"a.example", 3478}, {"b.example", 19302}, {"c.example", 19302}});
    ASSERT_EQ(sent.size(), 6u);
    // Requests follow server order with IPv4 before IPv6, which makes sent[2] the IPv4 request to
    // b.example.
    EXPECT_EQ(sent[0].to, *SocketAddress::parse("192.0.2.10:3478"));
    EXPECT_EQ(sent[1].to, *SocketAddress::parse("[2001:db8::10]:3478"));

    const auto mapped1 = *SocketAddress::parse("203.0.113.5:6000");
    const auto mapped2 = *SocketAddress::parse("203.0.113.5:6001");
    answer(sent[2], sent[2].to, mapped1);
    answer(sent[0], sent[0].to, mapped2);
    // Four transactions are still open, so the query waits for them to time out at 1500 ms.
    EXPECT_FALSE(result);
    clock.advance(1500ms);
    ASSERT_TRUE(result);
    EXPECT_EQ(completions, 1);
    // sent[2] was answered first and so comes first, although sent[0] went out earlier.
    EXPECT_EQ(*result, (std::vector<STUNMapping>{{sent[2].to, mapped1}, {sent[0].to, mapped2}}));
}

TEST_F(STUNClientTest, SilentServerGetsThreeRequestsHalfASecondApartAndEndsAtOneAndAHalf) {
    query({{"192.0.2.1", 3478}});
    // One millisecond before the end: requests went out at 0, 500 and 1000 ms, and the last one
    // still has its wait to finish.
    clock.advance(1499ms);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].at - sent[0].at, 500ms);
    EXPECT_EQ(sent[2].at - sent[0].at, 1000ms);
    EXPECT_EQ(sent[0].datagram, sent[2].datagram); // one transaction ID throughout
    EXPECT_FALSE(result);
    clock.advance(1ms);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(client->transactionCount(), 0u);
}

// No address means no transaction, so the completion must come without any time passing.
TEST_F(STUNClientTest, UnresolvableServersCompleteAtOnceWithNothing) {
    query({{"nowhere.example", 3478}, {"nothing.example", 19302}});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(STUNClientTest, AnswersCountOnlyFromTheTransactionsExactServerAndOnlyOnce) {
    query({{"192.0.2.1", 3478}});
    const auto server = sent[0].to;
    const auto mapped = *SocketAddress::parse("203.0.113.5:6000");
    auto id = *testing::stunRequestID(sent[0].datagram);
    // One flipped bit is enough to make the ID unknown.
    auto unknown = id;
    unknown[0] ^= 1;
    // The locals are captured by reference, which works because runUntilIdle runs this block
    // before they go out of scope.
    queue->post([&] {
        EXPECT_FALSE(client->handle(testing::stunBindingSuccess(unknown, mapped), server));
        // A right ID is not enough: this sender differs only in port, the next only in address.
        // Neither may use up the transaction, because the exact server must still succeed
        // afterwards.
        EXPECT_FALSE(client->handle(testing::stunBindingSuccess(id, mapped), *SocketAddress::parse("192.0.2.1:3479")));
        EXPECT_FALSE(client->handle(testing::stunBindingSuccess(id, mapped), *SocketAddress::parse("192.0.2.2:3478")));
        EXPECT_TRUE(client->handle(testing::stunBindingSuccess(id, mapped), server));
        // The first match ended the transaction, so a duplicate answer finds nothing.
        EXPECT_FALSE(client->handle(testing::stunBindingSuccess(id, mapped), server));
    });
    clock.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (std::vector<STUNMapping>{{server, mapped}}));
    clock.advance(2s);
    EXPECT_EQ(sent.size(), 1u); // the answer stopped the retransmissions
}

TEST_F(STUNClientTest, CancelForgetsQueriesEvenWhenTheirResolutionReturnsLater) {
    holdResolutions = true;
    query({{"192.0.2.1", 3478}});
    query({{"192.0.2.2", 3478}});
    // Only the first resolution finishes, so cancel meets one query with a request in flight and
    // one still resolving.
    heldResolutions[0]();
    clock.runUntilIdle();
    ASSERT_EQ(sent.size(), 1u);
    queue->post([&] { client->cancel(); });
    clock.runUntilIdle();
    // The late resolution belongs to a cancelled query and must not send anything.
    heldResolutions[1]();
    clock.advance(5s);
    // Cancel drops the queries without calling their completions.
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(sent.size(), 1u);
    // Still usable.
    holdResolutions = false;
    query({{"192.0.2.3", 3478}});
    // Nobody answers, so this query completes through its 1.5 s timeout.
    clock.advance(2s);
    EXPECT_EQ(completions, 1);
}

} // namespace
} // namespace ombrel
