// Two endpoints behind real address translators (nftables in network namespaces) punch a path
// and run a control connection and media over it; symmetric translators on both sides defeat
// punching. Needs root, ip and nft; skipped otherwise.

#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/remote/RemoteMediaClientTransport.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/NetworkNamespaces.hpp"
#include "support/TwoSiteRemote.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace ombrel {
namespace {

using namespace std::chrono_literals;
using testing::NamespaceTopology;

// The process number keeps test runs going on at the same time apart, and the modulo holds it to
// five digits so the names stay short: kind "p" in process 1234567 gives "q20-p34567".
std::string prefix(const char* kind) {
    return "q20-" + std::string(kind) + std::to_string(getpid() % 100000);
}

class RemoteNamespacesTest : public ::testing::Test {
protected:
    // GTEST_SKIP and ASSERT_TRUE return from this function alone, not from the test that called
    // it. A caller must therefore check IsSkipped() and HasFatalFailure() straight afterwards; on
    // an early return sites may still be null.
    void up(NamespaceTopology::Translation translation, const char* kind) {
        if (auto reason = NamespaceTopology::unavailableReason()) GTEST_SKIP() << *reason;
        topology = std::make_unique<NamespaceTopology>(prefix(kind), translation);
        if (!topology->isUp()) GTEST_SKIP() << *topology->error();
        sites = std::make_unique<testing::TwoSiteRemote>(pool, *topology);
        ASSERT_TRUE(sites->gather(2s)) << "the STUN responder in the internet namespace did not answer";
    }
    // sites was built on *topology, so it goes first. After an early skip either pointer may be
    // null, and reset() then does nothing.
    void TearDown() override {
        sites.reset();
        topology.reset();
    }

    // Declared first and so destroyed last, because sites is given a reference to it.
    ThreadPool pool{4};
    std::unique_ptr<NamespaceTopology> topology;
    std::unique_ptr<testing::TwoSiteRemote> sites;
};

TEST_F(RemoteNamespacesTest, PreservingTranslatorsPunchAndCarryAControlSessionWithMedia) {
    up(NamespaceTopology::Translation::preserving, "p");
    if (IsSkipped() || HasFatalFailure()) return;
    // What the STUN responder saw is each router's public address with the machine's port.
    EXPECT_EQ(sites->phoneCandidates.publicAddresses.front(),
              SocketAddress::ipv4(203, 0, 113, 2, sites->phone->localPort()));
    EXPECT_EQ(sites->hostCandidates.publicAddresses.front(),
              SocketAddress::ipv4(198, 51, 100, 2, sites->host->localPort()));

    auto outcome = sites->punch(5, 10s);
    auto phoneStream = testing::punchedStream(outcome.phone);
    auto hostStream = testing::punchedStream(outcome.host);
    ASSERT_TRUE(phoneStream && hostStream);
    // Each stream must lead to the other router's public address, which shows that the path
    // crosses both translators.
    EXPECT_EQ(phoneStream->remoteAddress(), sites->hostCandidates.publicAddresses.front());
    EXPECT_EQ(hostStream->remoteAddress(), sites->phoneCandidates.publicAddresses.front());

    testing::ControlOverStreams control(pool, phoneStream, hostStream);
    ASSERT_TRUE(control.waitReady(10s));
    control.phone->send(ControlMessage::Ping{1, 10});
    control.host->send(ControlMessage::Ping{2, 20});
    ASSERT_TRUE(control.waitMessages(1, 10s));
    // The flag picks the side that received: false is the host, which holds the phone's ping 1/10,
    // and true is the phone, which holds the host's ping 2/20. front() needs the wait above, since
    // the lists start empty.
    EXPECT_EQ(control.messages(false).front(), ControlMessage(ControlMessage::Ping{1, 10}));
    EXPECT_EQ(control.messages(true).front(), ControlMessage(ControlMessage::Ping{2, 20}));

    // Media beside the stream on the same path: the phone's client subscribes, the host's
    // sender answers with a sound packet through the endpoint.
    const std::uint64_t id = sites->connectionID;
    // The sender takes the keys of the host's side (false), the client below those of the phone's
    // side (true); both are given the same 91.
    auto sender = std::make_shared<MediaSender>(91, control.ready(false)->keys);
    auto host = sites->host;
    auto subscribed = std::make_shared<std::promise<void>>();
    // A second subscribe must not fulfil the promise again, since set_value would then throw. Both
    // objects are shared because the handler stays with the endpoint and may outlast this test
    // body.
    auto subscribedOnce = std::make_shared<std::once_flag>();
    // Held weakly, as the host holds it: the endpoint keeps its handler.
    std::weak_ptr<RemoteEndpoint> weakHost = host;
    host->setMediaHandler(id, pool.makeQueue("host media"), [sender, weakHost, id, subscribed, subscribedOnce](Bytes datagram) {
        auto send = [weakHost, id](std::vector<Bytes> batch) {
            if (auto endpoint = weakHost.lock()) endpoint->sendMediaBatch(std::move(batch), id);
        };
        if (sender->attachRemote(datagram, send)) std::call_once(*subscribedOnce, [&] { subscribed->set_value(); });
    });
    // Guards sound, which the client's event handler fills on a pool thread while the test waits
    // for it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> sound;
    auto client = RemoteMediaClientTransport::makeClient(pool, sites->phone, id, 91, control.ready(true)->keys);
    client->start(pool.makeQueue("phone media"), nullptr, [&](MediaClient::Event event) {
        if (auto* audio = std::get_if<MediaClient::Audio>(&event)) {
            std::lock_guard lock(mutex);
            sound.push_back(audio->packet);
            changed.notify_all();
        }
    });
    // The packet is sent only once, so the sender must have its remote attached before sendAudio
    // is called.
    ASSERT_EQ(subscribed->get_future().wait_for(5s), std::future_status::ready) << "no subscribe reached the host";
    ASSERT_TRUE(sender->sendAudio(Bytes{4, 3, 2, 1}));
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a packet that arrived before the wait began, when its
        // notification has already passed.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !sound.empty(); }));
        EXPECT_EQ(sound.front(), (Bytes{4, 3, 2, 1}));
    }
    client->stop();
}

// A symmetric translator picks a new public port for each destination, so the port the STUN
// responder saw is not the one the other site would have to reach.
TEST_F(RemoteNamespacesTest, SymmetricTranslatorsOnBothSidesDefeatPunching) {
    up(NamespaceTopology::Translation::symmetric, "s");
    if (IsSkipped() || HasFatalFailure()) return;
    auto outcome = sites->punch(1.5, 10s);
    ASSERT_TRUE(outcome.phone && outcome.host);
    // std::get throws if the outcome holds a stream instead, so an unexpected path fails the test
    // as well.
    EXPECT_EQ(std::get<RemoteConnectError>(*outcome.phone), RemoteConnectError::noPath);
    EXPECT_EQ(std::get<RemoteConnectError>(*outcome.host), RemoteConnectError::noPath);
    // Punching was given 1.5 s; ending sooner would mean that an end gave up before its time was
    // over.
    EXPECT_GE(outcome.elapsed, 1500ms);
}

} // namespace
} // namespace ombrel
