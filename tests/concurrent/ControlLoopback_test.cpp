/*
 * Takes control connections over loopback TCP through their whole life: pairing, reconnecting,
 * messages both ways, refusal, closing, and bytes that form no valid handshake. The phone's end
 * has its own pool and logs its events, while the test host logs messages, ready peers and the
 * reasons for closing. Both ends run on their own threads, so a check waits on one of these logs
 * before it reads a snapshot. A phone needs the host's public key to connect, and it gets in
 * either with a pairing secret or because the host already trusts its own key.
 */
#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/control/PairingInvite.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/TestControlHost.hpp"
#include "support/WaitableLog.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <thread>

using namespace ombrel;
using namespace std::chrono_literals;
using Event = ControlConnection::Event;

namespace {

// The phone's end of a real TCP control connection.
struct Phone {
    ThreadPool pool{2};
    QueuePtr events = pool.makeQueue("phone events");
    StaticIdentity identity = StaticIdentity::generate();
    DeviceInfo device{"0F0E0D0C-0000-4000-8000-00000000AAAA", "Pocket", DeviceInfo::Platform::iOS, 5};
    std::shared_ptr<ControlConnection> connection;
    WaitableLog<Event> log;

    // The callback captures this object, so a Phone must stay where it is once connected. A test
    // that wants another identity sets it before this call.
    void connect(std::uint16_t port, ControlRole role) {
        connection = ControlConnection::connect({"127.0.0.1", port}, std::move(role), identity, device, pool);
        connection->start(events, [this](const Event& e) { log.push(e); });
    }
    Bytes publicKey() const { return Bytes(identity.publicKey().begin(), identity.publicKey().end()); }
    // The wait also ends on a final event, so a refused phone fails at once instead of waiting for
    // a readiness that can no longer come. The second half then tells which of the two came first.
    bool waitReady() {
        return log.waitUntil([](const auto& events) {
            return std::any_of(events.begin(), events.end(), [](const Event& e) { return e.index() == 0 || e.isFinal(); });
        }) && std::holds_alternative<ControlConnection::Ready>(log.snapshot().front());
    }
    // An empty result means that the wait gave up, which keeps a time-out apart from a close
    // without a reason.
    std::optional<Event> waitFinal() {
        if (!log.waitUntil([](const auto& events) { return !events.empty() && events.back().isFinal(); })) {
            return std::nullopt;
        }
        return log.snapshot().back();
    }
    // Searches the whole log, so a message that arrived before this call counts as well.
    bool waitForMessage(const ControlMessage& message) {
        return log.waitUntil([&](const auto& events) {
            return std::any_of(events.begin(), events.end(), [&](const Event& e) {
                auto m = std::get_if<ControlConnection::Message>(&e);
                return m && m->message == message;
            });
        });
    }
    // The connection is released before its pool stops. Members are destroyed only after this
    // body, so the log that the callback writes to still exists throughout.
    ~Phone() {
        connection.reset();
        pool.stop();
    }
};

bool hostGot(const TestControlHost& host, const ControlMessage& message) {
    return host.messages().waitUntil(
        [&](const auto& messages) { return std::find(messages.begin(), messages.end(), message) != messages.end(); });
}

} // namespace

TEST(ControlLoopback, PairsWithAValidProofThenReconnectsWithTheStoredKey) {
    TestControlHost host;
    Phone phone;
    // The link carries all the phone needs: the port, the host's public key and the secret that
    // proves the invitation.
    auto invite = PairingInvite::fromLink(host.beginPairing());
    ASSERT_TRUE(invite);
    phone.connect(invite->port, ControlRole::client(invite->publicKey, invite->secret));
    ASSERT_TRUE(phone.waitReady());
    auto ready = std::get<ControlConnection::Ready>(phone.log.snapshot().front());
    // The phone learnt the host's device details during the handshake, and the key is the one from
    // the invitation.
    EXPECT_EQ(ready.peer, (PeerInfo{host.device(), host.publicKey()}));
    EXPECT_EQ(phone.connection->remoteHost(), "127.0.0.1");

    phone.connection->send(ControlMessage::Ping{7, 1234});
    // The host answers with the same two numbers, which ties the pong to this ping.
    EXPECT_TRUE(phone.waitForMessage(ControlMessage::Pong{7, 1234}));
    EXPECT_TRUE(hostGot(host, ControlMessage::Ping{7, 1234}));
    EXPECT_TRUE(host.isTrusted(phone.publicKey()));
    // Now the other direction: a message that the phone did not ask for.
    host.sendToAll(ControlMessage::StopVideo{});
    EXPECT_TRUE(phone.waitForMessage(ControlMessage::StopVideo{}));

    // The message must still reach the host although the close follows at once. Both ends then
    // report an end without a reason.
    phone.connection->sendAndClose(ControlMessage::Leaving{});
    EXPECT_EQ(phone.waitFinal(), Event(ControlConnection::Closed{}));
    EXPECT_TRUE(hostGot(host, ControlMessage::Leaving{}));
    ASSERT_TRUE(host.closedReasons().waitForCount(1));
    EXPECT_EQ(host.closedReasons().snapshot().at(0), std::nullopt);

    // Again, with the key the host now trusts and no secret.
    Phone again;
    // The new phone takes over the paired key before it connects; with the key it generated itself
    // the host would not know it.
    again.identity = phone.identity;
    again.connect(host.port(), ControlRole::client(host.publicKey()));
    ASSERT_TRUE(again.waitReady());
    again.connection->send(ControlMessage::Ping{8, 99});
    EXPECT_TRUE(again.waitForMessage(ControlMessage::Pong{8, 99}));
    EXPECT_EQ(host.readyPeers().size(), 2u);
}

// The tests' host must not hide a leak of the real one: it lets go of a connection once it ended.
TEST(ControlLoopback, TheTestHostLetsGoOfAFinishedConnection) {
    // Weak pointers, so that this log does not itself keep alive the connections whose release is
    // being tested.
    WaitableLog<std::weak_ptr<ControlConnection>> accepted;
    TestControlHost::Options options;
    options.onConnection = [&](const std::shared_ptr<ControlConnection>& c) { accepted.push(c); };
    TestControlHost host(options);
    Phone phone;
    host.trust(phone.publicKey());
    phone.connect(host.port(), ControlRole::client(host.publicKey()));
    ASSERT_TRUE(phone.waitReady());
    phone.connection->close();
    // The host must have noticed the end first; until then it rightly holds the connection.
    ASSERT_TRUE(host.closedReasons().waitForCount(1));
    ASSERT_EQ(accepted.size(), 1u);
    auto weak = accepted.snapshot().front();
    // Work already queued for the connection may hold it a moment longer; a leak holds it for good.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(weak.expired());
}

TEST(ControlLoopback, AnUnknownPhoneIsRefusedWithTheHostsText) {
    TestControlHost host;
    Phone phone;
    phone.connect(host.port(), ControlRole::client(host.publicKey()));
    // The host's text reaches the phone as a rejection, not as a plain close, and the host records
    // the same text as its own reason.
    EXPECT_EQ(phone.waitFinal(), Event(ControlConnection::Rejected{TestControlHost::refusalText}));
    ASSERT_TRUE(host.closedReasons().waitForCount(1));
    EXPECT_EQ(host.closedReasons().snapshot().at(0), TestControlHost::refusalText);
}

TEST(ControlLoopback, NothingListeningEndsWithTheSystemsDescription) {
    std::uint16_t port;
    {
        // The system picks a free port for the probe, and leaving the scope closes it again. The
        // port is then very likely unused, so a connection to it is refused.
        ThreadPool probePool(1);
        asio::ip::tcp::acceptor probe(probePool.context(), {asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    Phone phone;
    // Any 32 bytes will do as the key, because the attempt ends before a handshake could use it.
    phone.connect(port, ControlRole::client(Bytes(32, 1)));
    EXPECT_EQ(phone.waitFinal(), Event(ControlConnection::Closed{"Connection refused"}));
}

TEST(ControlLoopback, GarbageFromARawPeerEndsTheHostsConnectionWithoutHarm) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason; // the exact reason; "Protocol error: " alone stands for any protocol error
    };
    // Each case starts with a four-byte big-endian length. 0x00011170 is 65,536 + 4,464 = 70,000,
    // the number in the expected reason. The second case announces 3 bytes and sends 3 that are no
    // hello; the third announces 16 and sends one.
    std::vector<Case> cases{
        {"oversized hello", Bytes{0x00, 0x01, 0x11, 0x70}, "Protocol error: frameTooLarge(70000)"},
        {"not a hello", Bytes{0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'}, "Protocol error: "},
        {"stream ends inside the hello", Bytes{0x00, 0x00, 0x00, 0x10, '{'}, ""}, // an orderly end
    };
    TestControlHost host;
    asio::io_context client;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        asio::ip::tcp::socket socket(client);
        socket.connect({asio::ip::make_address("127.0.0.1"), host.port()});
        asio::write(socket, asio::buffer(cases[i].bytes));
        // Ends only the sending direction. The host reads the end of the stream right after the
        // bytes, while the socket stays open for whatever it sends back.
        socket.shutdown(asio::ip::tcp::socket::shutdown_send);
        // One connection at a time, and each adds one reason, so entry i belongs to case i.
        ASSERT_TRUE(host.closedReasons().waitForCount(i + 1));
        auto reason = host.closedReasons().snapshot().at(i);
        if (cases[i].reason.empty()) {
            EXPECT_EQ(reason, std::nullopt);
        } else if (cases[i].reason == "Protocol error: ") {
            ASSERT_TRUE(reason);
            // A search backwards from position 0 can only match at the start, so this checks the
            // prefix and leaves the detail open.
            EXPECT_EQ(reason->rfind("Protocol error: ", 0), 0u) << *reason;
        } else {
            EXPECT_EQ(reason, cases[i].reason);
        }
    }
}
