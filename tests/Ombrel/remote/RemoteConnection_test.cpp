/*
 * Checks how a RemoteConnection ties a punched network path to the stream that runs over it.
 * SetUp() reports a first path, which yields the single result; the tests then move the path,
 * deliver packets from the right and the wrong address, or cancel. Outgoing datagrams are decoded
 * and kept with their destination, and results and the finishing action are counted so that
 * repeats show.
 */
#include "Ombrel/remote/DispatchStreamScheduler.hpp"
#include "Ombrel/remote/RemoteConnection.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

using namespace std::chrono_literals;

class RemoteConnectionTest : public ::testing::Test {
protected:
    struct Sent {
        RemotePacket packet;
        SocketAddress to;
    };
    // Declaration order matters: the queue comes from the clock, the scheduler needs the queue,
    // and the connection, declared last, uses both. It is also destroyed first, while the lists
    // its callbacks write to still exist.
    SimulatedClock clock;
    QueuePtr queue = clock.makeQueue("Ombrel.RemoteEndpoint");
    std::shared_ptr<DispatchStreamScheduler> scheduler = std::make_shared<DispatchStreamScheduler>(queue);
    std::vector<Sent> sent;
    std::vector<RemoteConnection::Result> results;
    int finished = 0;
    const SocketAddress first = *SocketAddress::parse("198.51.100.1:4500");
    const SocketAddress second = *SocketAddress::parse("198.51.100.2:4500");
    std::shared_ptr<RemoteConnection> connection = std::make_shared<RemoteConnection>(
        7, RemoteRole::responder, Bytes(16, 1), queue, scheduler, ReliableStream::Configuration{},
        [this](std::span<const std::uint8_t> datagram, const SocketAddress& to) {
            // Decoded inside the callback because the span only refers to the bytes and does not
            // own them.
            sent.push_back({RemotePacket::decode(datagram), to});
        },
        [this](RemoteConnection::Result r) { results.push_back(std::move(r)); });

    void SetUp() override {
        // Installed before the path is reported, so that a finish during setup would be counted as
        // well.
        connection->setFinishingAction([this] { ++finished; });
        connection->handlePuncherEvent(HolePuncher::PathFound{first});
        ASSERT_EQ(results.size(), 1u);
    }
    // Keeps only stream packets sent to the given address, in sending order; other packet kinds
    // are skipped.
    std::vector<StreamSegment> segmentsTo(const SocketAddress& to) const {
        std::vector<StreamSegment> out;
        for (const auto& s : sent) {
            if (auto* stream = std::get_if<RemotePacket::Stream>(&s.packet.kind); stream && s.to == to) {
                out.push_back(stream->segment);
            }
        }
        return out;
    }
};

TEST_F(RemoteConnectionTest, AMovedPathGetsOneKeepaliveSegmentAtOnce) {
    // Reporting the path already in use changes nothing and sends nothing.
    connection->handlePuncherEvent(HolePuncher::PathFound{first});
    EXPECT_TRUE(sent.empty());
    connection->handlePuncherEvent(HolePuncher::PathFound{second});
    auto segments = segmentsTo(second);
    ASSERT_EQ(segments.size(), 1u);
    // The empty segment goes to the new address without waiting for data or a timer.
    EXPECT_TRUE(segments[0].flags.contains(StreamSegment::Flags::keepalive()));
    EXPECT_TRUE(segments[0].payload.empty());
    EXPECT_EQ(connection->path(), second);
    // The path follows the move, while the stream object goes on reporting the address it was
    // created with.
    EXPECT_EQ(connection->stream()->remoteAddress(), first);
}

TEST_F(RemoteConnectionTest, SegmentsFromElsewhereAreDroppedAndCancelResetsOnce) {
    auto stream = connection->stream()->stream();
    const auto& cfg = stream->configuration();
    // Positions on the wire start at the configured initial numbers, so this is in-order data that
    // acknowledges nothing new.
    StreamSegment data(StreamSegment::Flags::none(), cfg.initialReceiveSequence, cfg.initialSendSequence, 1 << 20, 1, 0,
                       {}, Bytes{1, 2, 3});
    // The packet is valid, and the same one is accepted from the first address below, so only the
    // sender's address can be the reason for the drop.
    connection->receive(RemotePacket{RemotePacket::Stream{7, data}}, second);
    EXPECT_EQ(stream->readableCount(), 0u);
    connection->receive(RemotePacket{RemotePacket::Keepalive{7}}, first);
    connection->receive(RemotePacket{RemotePacket::Stream{7, data}}, first);
    EXPECT_EQ(stream->readableCount(), 3u);

    sent.clear();
    // Cancelling resets the stream and runs the finishing action, but adds no second result after
    // the success already delivered. A repeated call does not run the action again.
    connection->cancel();
    auto segments = segmentsTo(first);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_TRUE(segments[0].flags.contains(StreamSegment::Flags::rst()));
    EXPECT_EQ(results.size(), 1u); // the earlier success only
    EXPECT_EQ(finished, 1);
    connection->cancel();
    EXPECT_EQ(finished, 1);
}

} // namespace
} // namespace ombrel
