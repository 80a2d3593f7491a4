// The session server on real sockets and real queues, phones connecting over loopback.

#include "support/FakeDisplayList.hpp"
#include "support/FakePermissionProbe.hpp"
#include "support/FakePowerManagement.hpp"

#include "Velvane/server/CompanionServer.hpp"
#include "Velvane/server/SocketServerNetwork.hpp"
#include "Velvane/services/UnavailableServices.hpp"

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/protocol/RemoteService.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace velvane;
using ombrel::ControlConnection;
using ombrel::ControlMessage;
using namespace std::chrono_literals;

namespace {

// Runs `work` on `queue` and waits for its result.
template <class F>
auto onQueue(const ombrel::QueuePtr& queue, F work) {
    // The packaged task carries the result, or an exception thrown by the work, back to the caller
    // through its future. The caller blocks in get(), so this must not be called from work already
    // running on the same queue.
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    // A packaged task can be moved but not copied, so the lambda refers to it on this stack frame,
    // which get() holds in place until the result is set.
    queue->post([&task] { task(); });
    return result.get();
}

// The host side of a test. The server is created, queried and released on the main queue, and the
// test thread reaches it through onQueue.
struct LoopbackHost {
    // Declared first, so it is destroyed last, after the queue and the server that run on it.
    ombrel::ThreadPool pool{3};
    ombrel::QueuePtr mainQueue = pool.makeQueue("main");
    ombrel::StaticIdentity identity = ombrel::StaticIdentity::generate();
    FakePermissionProbe probe;
    std::shared_ptr<TrustStore> trust;
    std::shared_ptr<CompanionServer> server;

    LoopbackHost() {
        // Both permissions are granted before the monitor is made and refreshed below.
        probe.screenCapture = true;
        probe.accessibility = true;
        onQueue(mainQueue, [this] {
            // In-memory settings, shared by the trust store and the server, so one test's paired
            // phones do not carry over into the next.
            auto defaults = ombrel::UserDefaults::inMemory();
            const auto& key = identity.publicKey();
            trust = TrustStore::make(ombrel::Bytes(key.begin(), key.end()), defaults, mainQueue, pool.clock());
            auto permissions = PermissionsMonitor::make(probe, mainQueue);
            permissions->refresh();
            auto displays = std::make_shared<FakeDisplayList>();
            displays->outputs = {DisplayOutput{1, "Built-in", 0, 0, 1920, 1080, 1, true}};
            CompanionServer::Collaborators c;
            c.mainQueue = mainQueue;
            c.queues = &pool;
            c.network = std::make_shared<SocketServerNetwork>(pool);
            c.trust = trust;
            c.permissions = permissions;
            c.displayList = displays;
            c.power = std::make_shared<FakePowerManagement>();
            c.defaults = defaults;
            c.computerName = "Loopback";
            c.downloadsFolder = [] { return std::nullopt; };
            c.localIPv4Addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
            c.hardwareAddresses = [] { return std::vector<std::string>{}; };
            c.identity = identity;
            c.deviceID = "LOOPBACK-HOST";
            // Each service is the unavailable variant, which leaves pairing, sessions and ports to
            // be exercised here.
            c.services = CompanionServer::Services{std::make_shared<unavailable::Input>(),
                                                   std::make_shared<unavailable::Clipboard>(),
                                                   std::make_shared<unavailable::Apps>(mainQueue),
                                                   std::make_shared<unavailable::Scaler>(),
                                                   std::make_shared<unavailable::ScreenStreamers>(),
                                                   std::make_shared<unavailable::AudioStreamers>(),
                                                   std::make_shared<unavailable::RemoteAccess>()};
            server = CompanionServer::make(std::move(c));
            server->start();
            return 0;
        });
    }
    ~LoopbackHost() {
        // The server is dropped on the queue it was made on, and before the pool stops, because
        // this task needs the pool's threads to run.
        onQueue(mainQueue, [this] {
            server.reset();
            return 0;
        });
        pool.stop();
    }
    CompanionServer::Status status() {
        return onQueue(mainQueue, [this] { return server->status(); });
    }
    // Waits until the status is advertising; its port.
    std::uint16_t waitUntilAdvertising() {
        // Up to 200 tries with 20 ms pauses, so about 4 s plus the queue round trips. A timeout
        // gives 0, which the tests check for.
        for (int i = 0; i < 200; ++i) {
            auto s = status();
            // Advertising alone is not enough: the media port must be known too, since a phone is
            // told it in its SessionReady. The pointer refers to the local copy of the status, so
            // it stays valid across the second trip to the queue.
            if (auto* a = std::get_if<CompanionServer::Advertising>(&s); a && onQueue(mainQueue, [this] {
                    return server->mediaPort().has_value();
                })) {
                return a->port;
            }
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }
};

// A phone's end over TCP, recording its events.
struct LoopbackPhone {
    ombrel::ThreadPool& pool;
    // Generated once per phone and kept across connect() calls, which is how a reconnecting phone
    // presents the same key.
    ombrel::StaticIdentity identity = ombrel::StaticIdentity::generate();
    std::shared_ptr<ControlConnection> connection;
    // Guards events, which the connection's queue appends to while the test thread waits and
    // reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ControlConnection::Event> events;

    explicit LoopbackPhone(ombrel::ThreadPool& p) : pool(p) {}
    void connect(std::uint16_t port, const ombrel::Bytes& hostKey, std::optional<ombrel::SecretBytes> secret = std::nullopt) {
        {
            // Forgets the previous connection's events; its final event would otherwise end the
            // next wait at once.
            std::lock_guard lock(mutex);
            events.clear();
        }
        // The object's address makes the ID differ between phones alive at the same time, yet stay
        // the same when one phone reconnects.
        ombrel::DeviceInfo device{"PHONE-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)), "Loop phone",
                                  ombrel::DeviceInfo::Platform::iOS, ombrel::RemoteService::protocolVersion};
        connection = ControlConnection::connect({"127.0.0.1", port},
                                                ombrel::ControlRole::client(hostKey, std::move(secret)), identity,
                                                device, pool);
        // The handler captures this, so the phone has to outlive the connection's callbacks.
        connection->start(pool.makeQueue("phone"), [this](const ControlConnection::Event& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
            changed.notify_all();
        });
    }
    // Waits for `count` messages or a final event.
    std::vector<ControlMessage> waitForMessages(std::size_t count) {
        // The count runs from the last connect(), not from the previous wait. After 20 s, or a
        // final event, the result may hold fewer messages than asked for, so callers check its
        // size before indexing.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 20s, [&] { return messagesLocked().size() >= count || finalLocked(); });
        return messagesLocked();
    }
    std::optional<ControlConnection::Event> waitForFinal() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 20s, [&] { return finalLocked(); });
        return finalLocked() ? std::optional(events.back()) : std::nullopt;
    }
    // Waits for the final event so that a late one from this connection does not land in the list
    // of the next.
    void close() {
        connection->close();
        waitForFinal();
    }

private:
    // The caller holds the mutex; it is not recursive, so locking it again here would deadlock.
    std::vector<ControlMessage> messagesLocked() const {
        std::vector<ControlMessage> result;
        for (const auto& e : events) {
            if (auto* m = std::get_if<ControlConnection::Message>(&e)) result.push_back(m->message);
        }
        return result;
    }
    bool finalLocked() const { return !events.empty() && events.back().isFinal(); }
};

TEST(CompanionServerLoopback, PairsWithTheShownInviteReconnectsAndRefusesAStranger) {
    LoopbackHost host;
    const std::uint16_t port = host.waitUntilAdvertising();
    ASSERT_NE(port, 0);
    auto invite = onQueue(host.mainQueue, [&] {
        // Pairing has to begin before there is an invite to read. The lambda returns a copy, which
        // the test thread can use off the queue.
        host.server->beginPairing();
        return *host.server->pairingInvite();
    });
    EXPECT_EQ(invite.port, port);

    LoopbackPhone phone(host.pool);
    phone.connect(port, invite.publicKey, invite.secret);
    auto messages = phone.waitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    auto ready = std::get<ControlMessage::SessionReady>(messages[0]);
    EXPECT_NE(ready.info.sessionID, 0u);
    EXPECT_NE(ready.info.mediaPort, 0);
    phone.connection->send(ControlMessage::Ping{3, 99});
    // Two, because the SessionReady is still in the list: the pong is the second message and must
    // echo 3 and 99.
    messages = phone.waitForMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], ControlMessage(ControlMessage::Pong{3, 99}));
    phone.close();

    // Reconnects with its key alone, now stored.
    phone.connect(port, invite.publicKey);
    messages = phone.waitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ControlMessage::SessionReady>(messages[0]));
    phone.close();

    // A new identity without the invite's secret: knowing the host's public key does not get it
    // in.
    LoopbackPhone stranger(host.pool);
    stranger.connect(port, invite.publicKey);
    auto final = stranger.waitForFinal();
    ASSERT_TRUE(final);
    ASSERT_TRUE(std::holds_alternative<ControlConnection::Rejected>(*final));
    EXPECT_EQ(std::get<ControlConnection::Rejected>(*final).reason, TrustStore::notPairedText);

    // Still one device: the reconnect added no duplicate and the stranger was not stored.
    const auto devices = onQueue(host.mainQueue, [&] { return host.server->trustedDevices(); });
    EXPECT_EQ(devices.size(), 1u);
    // The server learns of the closed connections in its own time, so this polls for up to about 2
    // s before the check below decides.
    for (int i = 0; i < 100 && onQueue(host.mainQueue, [&] { return host.server->clients().size(); }) > 0; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(onQueue(host.mainQueue, [&] { return host.server->clients().empty(); }));
}

TEST(CompanionServerLoopback, WithTheFixedPortTakenItAdvertisesAnother) {
    asio::io_context context;
    asio::ip::tcp::acceptor blocker(context);
    std::error_code error;
    blocker.open(asio::ip::tcp::v6(), error);
    // Lets the IPv6 socket cover IPv4 as well, so the port is taken for both. Each step runs only
    // if those before it succeeded.
    if (!error) blocker.set_option(asio::ip::v6_only(false), error);
    if (!error) blocker.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) blocker.bind({asio::ip::address_v6::any(), CompanionServer::fixedPort}, error);
    if (!error) blocker.listen(asio::socket_base::max_listen_connections, error);
    bool taken = !error;
    if (error) {
        // Someone else already holds it: the point of the test stands.
        asio::ip::tcp::socket probe(context);
        probe.connect({asio::ip::make_address("127.0.0.1"), CompanionServer::fixedPort}, error);
        taken = !error;
    }
    if (!taken) GTEST_SKIP() << "port " << CompanionServer::fixedPort << " can be neither taken nor reached";

    // Created while the blocker holds the port; the blocker is declared earlier and so outlives
    // the host.
    LoopbackHost host;
    const std::uint16_t port = host.waitUntilAdvertising();
    EXPECT_NE(port, 0);
    EXPECT_NE(port, CompanionServer::fixedPort);
    auto invitePort = onQueue(host.mainQueue, [&] {
        host.server->beginPairing();
        return host.server->pairingInvite()->port;
    });
    // The invite must carry the port really in use, or a phone scanning it would try the occupied
    // one.
    EXPECT_EQ(invitePort, port);
}

} // namespace
