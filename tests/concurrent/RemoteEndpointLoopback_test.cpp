// Two remote endpoints on real UDP sockets over loopback, on the thread pool: punching, a control
// session over the punched streams from both sides' own queues, media, and tear-down while
// traffic flows. Also run under ThreadSanitizer.

#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/remote/RemoteEndpoint.hpp"
#include "Ombrel/remote/RemoteMediaClientTransport.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/TwoSiteRemote.hpp"

#include <gtest/gtest.h>

#include <future>

namespace ombrel {
namespace {

using namespace std::chrono_literals;

TEST(RemoteEndpointLoopback, PunchedStreamsCarryAControlSessionAndCloseCleanly) {
    ThreadPool pool(4);
    auto phone = RemoteEndpoint::open(pool);
    auto host = RemoteEndpoint::open(pool);
    auto callbacks = pool.makeQueue("test");
    const Bytes token(16, 3);
    const std::uint64_t id = 42;
    std::promise<RemoteEndpoint::ConnectResult> phoneDone;
    std::promise<RemoteEndpoint::ConnectResult> hostDone;
    host->connect(id, token, RemoteRole::responder, {SocketAddress::ipv4(127, 0, 0, 1, phone->localPort())}, 5,
                  callbacks, [&](RemoteEndpoint::ConnectResult r) { hostDone.set_value(std::move(r)); });
    phone->connect(id, token, RemoteRole::initiator, {SocketAddress::ipv4(127, 0, 0, 1, host->localPort())}, 5,
                   callbacks, [&](RemoteEndpoint::ConnectResult r) { phoneDone.set_value(std::move(r)); });
    auto phoneResult = phoneDone.get_future();
    auto hostResult = hostDone.get_future();
    ASSERT_EQ(phoneResult.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(hostResult.wait_for(10s), std::future_status::ready);
    auto phoneStream = testing::punchedStream(phoneResult.get());
    auto hostStream = testing::punchedStream(hostResult.get());
    ASSERT_TRUE(phoneStream && hostStream);

    {
        testing::ControlOverStreams control(pool, phoneStream, hostStream);
        ASSERT_TRUE(control.waitReady(10s));
        for (std::uint32_t i = 0; i < 200; ++i) {
            control.phone->send(ControlMessage::Ping{i, i});
            control.host->send(ControlMessage::Ping{i, i});
        }
        ASSERT_TRUE(control.waitMessages(200, 10s));
        EXPECT_EQ(control.messages(true).back(), ControlMessage(ControlMessage::Ping{199, 199}));

        auto sender = std::make_shared<MediaSender>(5, control.ready(false)->keys);
        auto subscribed = std::make_shared<std::promise<void>>();
        auto subscribedOnce = std::make_shared<std::once_flag>();
        // The endpoint keeps its handler: held weakly, as the host holds it, so that no cycle outlives
        // the pool when the cancel below is still queued as the test ends.
        std::weak_ptr<RemoteEndpoint> weakHost = host;
        host->setMediaHandler(id, pool.makeQueue("host media"), [sender, weakHost, subscribed, subscribedOnce](Bytes datagram) {
            auto send = [weakHost](std::vector<Bytes> batch) {
                if (auto endpoint = weakHost.lock()) endpoint->sendMediaBatch(std::move(batch), 42);
            };
            if (sender->attachRemote(datagram, send)) std::call_once(*subscribedOnce, [&] { subscribed->set_value(); });
        });
        auto client = RemoteMediaClientTransport::makeClient(pool, phone, id, 5, control.ready(true)->keys);
        auto heard = std::make_shared<std::promise<void>>();
        auto heardOnce = std::make_shared<std::once_flag>();
        client->start(pool.makeQueue("phone media"), nullptr, [heard, heardOnce](MediaClient::Event event) {
            if (std::holds_alternative<MediaClient::Audio>(event)) std::call_once(*heardOnce, [&] { heard->set_value(); });
        });
        ASSERT_EQ(subscribed->get_future().wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(sender->sendAudio(Bytes{1, 2, 3}));
        EXPECT_EQ(heard->get_future().wait_for(5s), std::future_status::ready);
        // Tear everything down while media and messages may still be in flight.
        client->stop();
        control.phone->send(ControlMessage::Ping{1, 1});
    }
    phone->cancel();
    host->cancel();
    std::promise<void> drained;
    callbacks->post([&] { drained.set_value(); });
    drained.get_future().wait();
}

} // namespace
} // namespace ombrel
