/*
 * Runs real listeners on loopback ports and checks the events they report: the chosen port, a busy
 * port, new connections, and what may still come after a stop. The fixture owns the pool, the
 * owner's queue and the identity; each listener it starts comes back paired with a log of its
 * events. The callback fills that log from the owner's queue while the test thread waits on it, so
 * a test first waits for a count and then reads a snapshot. The first event tells how the start
 * went, Ready or Failed, and connections follow it.
 */
#include "Ombrel/control/AvahiServiceAdvertiser.hpp"
#include "Ombrel/control/ControlListener.hpp"
#include "Ombrel/protocol/RemoteService.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/WaitableLog.hpp"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <algorithm>
#include <future>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// Stands in for a real advertiser and turns each call into a line of text, so a test can compare
// the whole sequence of calls at once.
class RecordingAdvertiser final : public ServiceAdvertiser {
public:
    void advertise(ServiceRegistration registration) override {
        last = registration; // before the call is logged, which is what the test waits for
        calls.push("advertise " + registration.name);
    }
    void withdraw() override { calls.push("withdraw"); }
    WaitableLog<std::string> calls;
    // Has no lock of its own: a test reads it only after waiting for the matching entry in the
    // log.
    std::optional<ServiceRegistration> last;
};

struct ListenerFixture {
    ThreadPool pool{2};
    QueuePtr owner = pool.makeQueue("owner");
    DeviceInfo device{"A1B2C3D4-0000-4000-8000-000000000001", "Studio", DeviceInfo::Platform::macOS, 5};
    StaticIdentity identity = StaticIdentity::generate();

    // Lives on the heap because the event callback keeps a plain pointer to the log, whose address
    // must not change when start() returns.
    struct Run {
        std::shared_ptr<ControlListener> listener;
        WaitableLog<ControlListener::Event> events;
    };

    // Returns only after the first event, so callers may read entry 0 of the log right away. Port
    // 0 lets the system pick a free port.
    std::unique_ptr<Run> start(std::uint16_t port, std::optional<std::string> name = std::nullopt,
                               std::shared_ptr<ServiceAdvertiser> advertiser = nullptr) {
        auto run = std::make_unique<Run>();
        run->listener = ControlListener::make(
            pool, port, std::move(name), identity, device,
            [](const HandshakeHello&) { return HandshakeDecision::accept(); }, std::move(advertiser));
        run->listener->start(owner, [events = &run->events](const ControlListener::Event& e) { events->push(e); });
        EXPECT_TRUE(run->events.waitForCount(1));
        return run;
    }

    // Gives 0 when the event is not Ready. No listening port is 0, so a test that asserts a
    // nonzero port also asserts that the start succeeded.
    static std::uint16_t readyPort(const ControlListener::Event& e) {
        auto ready = std::get_if<ControlListener::Ready>(&e);
        return ready ? ready->port : 0;
    }

    // Runs `work` on the owner's queue and waits for it: everything posted there before has run.
    void flushOwner() {
        std::promise<void> done;
        owner->post([&] { done.set_value(); });
        EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    }
};

// Throws if the connection fails. Success only means that the system completed the TCP handshake;
// the listener may not have taken the connection yet, so tests wait for its event afterwards.
asio::ip::tcp::socket connectTo(asio::io_context& context, std::uint16_t port) {
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
}

} // namespace

TEST(ControlListener, PortZeroReportsTheChosenPortAndABusyPortReportsAddressInUse) {
    ListenerFixture f;
    auto first = f.start(0);
    std::uint16_t port = ListenerFixture::readyPort(first->events.snapshot().at(0));
    ASSERT_NE(port, 0);

    // The first listener still holds the port, so this start must end in a single Failed event.
    auto second = f.start(port);
    auto events = second->events.snapshot();
    ASSERT_EQ(events.size(), 1u);
    auto failed = std::get_if<ControlListener::Failed>(&events[0]);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->addressInUse) << failed->reason;
    EXPECT_EQ(failed->reason, "Address already in use");

    // A peer reaches the first listener; the failed one accepts nothing.
    asio::io_context client;
    auto socket = connectTo(client, port);
    ASSERT_TRUE(first->events.waitForCount(2));
    EXPECT_TRUE(std::holds_alternative<ControlListener::Connection>(first->events.snapshot().at(1)));
    // An event for the second listener that was already queued lands in its log before this
    // returns, so the count below cannot miss it.
    f.flushOwner();
    EXPECT_EQ(second->events.size(), 1u);
    first->listener->stop();
}

TEST(ControlListener, TwoPeersGiveTwoDistinctUnstartedServerConnections) {
    ListenerFixture f;
    auto run = f.start(0);
    std::uint16_t port = ListenerFixture::readyPort(run->events.snapshot().at(0));
    asio::io_context client;
    auto a = connectTo(client, port);
    auto b = connectTo(client, port);
    // Three events: Ready and one for each peer.
    ASSERT_TRUE(run->events.waitForCount(3));
    auto events = run->events.snapshot();
    auto first = std::get<ControlListener::Connection>(events[1]).connection;
    auto second = std::get<ControlListener::Connection>(events[2]).connection;
    EXPECT_NE(first, second);
    EXPECT_EQ(first->endpoint()->host, "127.0.0.1");
    EXPECT_EQ(first->remoteHost(), std::nullopt) << "no path before it is started";
    EXPECT_EQ(first->queueLabel(), "Ombrel.ControlConnection");
    // Unstarted: nothing was sent to either peer.
    EXPECT_EQ(a.available(), 0u);
    // available() counts the bytes that can be read without blocking, so zero means that this peer
    // has received nothing.
    EXPECT_EQ(b.available(), 0u);
    run->listener->stop();
}

TEST(ControlListener, AdvertisesOnlyWithAServiceNameAndWithdrawsOnStop) {
    ListenerFixture f;
    // This listener gets an advertiser but no name, so the advertiser must stay unused.
    auto silent = std::make_shared<RecordingAdvertiser>();
    auto unnamed = f.start(0, std::nullopt, silent);
    unnamed->listener->stop();

    auto advertiser = std::make_shared<RecordingAdvertiser>();
    auto named = f.start(0, "Studio", advertiser);
    std::uint16_t port = ListenerFixture::readyPort(named->events.snapshot().at(0));
    ASSERT_TRUE(advertiser->calls.waitForCount(1));
    ASSERT_TRUE(advertiser->last);
    EXPECT_EQ(*advertiser->last, (ServiceRegistration{"Studio", "_wintrel._tcp", port, {{"id", f.device.id}}}));

    named->listener->stop();
    // The withdrawal may come after stop() has returned, so it is waited for before the log is
    // compared.
    ASSERT_TRUE(advertiser->calls.waitForCount(2));
    EXPECT_EQ(advertiser->calls.snapshot(), (std::vector<std::string>{"advertise Studio", "withdraw"}));
    // Checked last, so that a stray call from the unnamed listener has had the whole second run to
    // show up.
    EXPECT_EQ(silent->calls.size(), 0u);
}

TEST(ControlListener, NothingIsReportedAfterStop) {
    ListenerFixture f;
    auto run = f.start(0);
    std::uint16_t port = ListenerFixture::readyPort(run->events.snapshot().at(0));
    run->listener->stop();
    // Once stopped the port refuses connections; no event (not even a failure) follows.
    asio::io_context client;
    asio::ip::tcp::socket socket(client);
    std::error_code error;
    // stop() takes effect on the listener's queue: until then connections may still be taken in.
    for (int attempt = 0; attempt < 10000 && error != asio::error::connection_refused; ++attempt) {
        // Each attempt needs a fresh socket, since a connected one cannot connect again. The
        // assignment also closes the one before.
        socket = asio::ip::tcp::socket(client);
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    }
    EXPECT_EQ(error, asio::error::connection_refused);
    f.flushOwner();
    auto events = run->events.snapshot();
    // Only failures are ruled out: the attempts above may have been accepted before the stop took
    // effect, and their connection events are legitimate.
    EXPECT_TRUE(std::all_of(events.begin(), events.end(), [](const auto& e) {
        return !std::holds_alternative<ControlListener::Failed>(e);
    }));
}

// Without a reachable DNS-SD service the listener still listens and accepts; announcing waits.
TEST(ControlListener, ListensWithoutADNSSDService) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    std::string previous = saved ? saved : "";
    // The unreachable address is in place only while the advertiser is constructed. The old state
    // is restored at once, so later tests in this process see their usual environment.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorin-test-bus", 1);
    auto advertiser = std::make_shared<AvahiServiceAdvertiser>();
    if (saved) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
    } else {
        // A variable that did not exist is removed again rather than left behind empty.
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    ListenerFixture f;
    auto run = f.start(0, "Studio", advertiser);
    std::uint16_t port = ListenerFixture::readyPort(run->events.snapshot().at(0));
    ASSERT_NE(port, 0);
    asio::io_context client;
    auto socket = connectTo(client, port);
    ASSERT_TRUE(run->events.waitForCount(2));
    EXPECT_TRUE(std::holds_alternative<ControlListener::Connection>(run->events.snapshot().at(1)));
    // No name was established, yet the port was reported and a peer got in: listening did not
    // depend on the announcement.
    EXPECT_EQ(advertiser->establishedName(), std::nullopt);
    run->listener->stop();
}
