// A listener under a flood of connections that never say anything, as a hostile peer on the network
// makes them: a phone must still get in, even with the common limit of 1,024 descriptors.

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/Subprocess.hpp"
#include "support/TestControlHost.hpp"
#include "support/WaitableLog.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

using namespace ombrel;
using namespace std::chrono_literals;
using Event = ControlConnection::Event;

namespace {

// Lowers this process's soft descriptor limit for the scope.
class DescriptorLimitScope {
public:
    explicit DescriptorLimitScope(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &original_);
        rlimit lowered{std::min(soft, original_.rlim_max), original_.rlim_max};
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimitScope() { setrlimit(RLIMIT_NOFILE, &original_); }

private:
    rlimit original_{};
};

struct Phone {
    ThreadPool pool{2};
    QueuePtr events = pool.makeQueue("phone events");
    StaticIdentity identity = StaticIdentity::generate();
    DeviceInfo device{"0F0E0D0C-0000-4000-8000-00000000BBBB", "Pocket", DeviceInfo::Platform::iOS, 5};
    std::shared_ptr<ControlConnection> connection;
    WaitableLog<Event> log;

    Bytes publicKey() const { return Bytes(identity.publicKey().begin(), identity.publicKey().end()); }
    void connect(std::uint16_t port, const Bytes& hostKey) {
        connection = ControlConnection::connect({"127.0.0.1", port}, ControlRole::client(hostKey),
                                                identity, device, pool);
        connection->start(events, [this](const Event& e) { log.push(e); });
    }
    // The first event: ready, or why not.
    std::optional<Event> waitFirst() {
        if (!log.waitForCount(1, 30s)) return std::nullopt;
        return log.snapshot().front();
    }
    ~Phone() {
        connection.reset();
        pool.stop();
    }
};

} // namespace

TEST(ControlListenerFlood, APhoneGetsInWhileThousandsOfIdleConnectionsHoldTheListener) {
#ifndef CONNECTION_FLOOD_PATH
    GTEST_SKIP() << "the flood helper is not built";
#else
    DescriptorLimitScope limit(1024);
    TestControlHost host;
    Phone phone;
    host.trust(phone.publicKey());

    // Four flooding addresses; each may keep only a few connections handshaking, the rest are
    // dropped as they come and come back at once.
    Subprocess flood({CONNECTION_FLOOD_PATH, std::to_string(host.port()), "3000", "60", "127.0.0.2", "127.0.0.3",
                      "127.0.0.4", "127.0.0.5"});
    ASSERT_TRUE(flood.waitForLine([](const std::string& line) { return line == "holding 3000"; }, 30s));

    phone.connect(host.port(), host.publicKey());
    auto first = phone.waitFirst();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<ControlConnection::Ready>(*first))
        << "the phone got " << (std::holds_alternative<ControlConnection::Closed>(*first)
                                    ? std::get<ControlConnection::Closed>(*first).reason.value_or("closed")
                                    : std::string("something else"));
#endif
}

// Beyond the limits a new connection is dropped at once; one that ends, or becomes secure, gives
// its place back. Everything here happens well within the handshake time-out of the held ones.
TEST(ControlListenerFlood, UnfinishedHandshakesAreLimitedInTotalAndPerAddress) {
    const auto limits = ControlListener::handshakeLimits;
    TestControlHost host;
    asio::io_context context;
    auto open = [&](const std::string& source) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(context, asio::ip::tcp::v4());
        socket->bind({asio::ip::make_address(source), 0});
        socket->connect({asio::ip::make_address("127.0.0.1"), host.port()});
        return socket;
    };
    // A dropped connection reads its end at once; a held one stays silent.
    auto dropped = [](asio::ip::tcp::socket& socket) {
        pollfd entry{socket.native_handle(), POLLIN, 0};
        if (poll(&entry, 1, 1000) <= 0) return false;
        std::uint8_t byte;
        return recv(socket.native_handle(), &byte, 1, MSG_DONTWAIT) <= 0;
    };
    // A trusted phone, tried again while the host drops it: the first event it gets in with.
    auto admitPhone = [&](std::vector<std::unique_ptr<Phone>>& phones) -> std::optional<Event> {
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto phone = std::make_unique<Phone>();
            host.trust(phone->publicKey());
            phone->connect(host.port(), host.publicKey());
            auto first = phone->waitFirst();
            phones.push_back(std::move(phone));
            if (first && std::holds_alternative<ControlConnection::Ready>(*first)) return first;
        }
        return std::nullopt;
    };

    std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
    for (std::size_t i = 0; i < limits.perAddress; ++i) held.push_back(open("127.0.0.20"));
    auto sameAddress = open("127.0.0.20");
    EXPECT_TRUE(dropped(*sameAddress)) << "one more from a full address";
    for (std::size_t i = limits.perAddress; i < limits.total; ++i) {
        held.push_back(open("127.0.0." + std::to_string(20 + i / limits.perAddress)));
    }
    auto freshAddress = open("127.0.0.99");
    EXPECT_TRUE(dropped(*freshAddress)) << "one more when all places are taken";
    std::vector<std::unique_ptr<Phone>> phones;

    // An ended connection gives its place back: a phone gets in (perhaps not on the very first
    // try, while the host is still noticing the end).
    held.front()->close();
    held.erase(held.begin());
    ASSERT_TRUE(admitPhone(phones));
    // Once secure it gives its place back as well: with its place free, the next phone gets in at
    // its first try. The pong shows the host's end is secure, not only the phone's.
    phones.back()->connection->send(ControlMessage::Ping{1, 2});
    ASSERT_TRUE(phones.back()->log.waitUntil([](const auto& events) { return events.size() >= 2; }));
    Phone next;
    host.trust(next.publicKey());
    next.connect(host.port(), host.publicKey());
    auto nextFirst = next.waitFirst();
    ASSERT_TRUE(nextFirst);
    EXPECT_TRUE(std::holds_alternative<ControlConnection::Ready>(*nextFirst));
    EXPECT_FALSE(dropped(*held.back())) << "the held ones stay held";
}
