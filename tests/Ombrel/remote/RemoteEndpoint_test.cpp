/*
 * Drives two RemoteEndpoints against each other over a simulated network, from hole punching
 * through stream and media traffic to close and cancel. Connect results collect in the fixture's
 * vectors, and because time is virtual the tests advance the clock or run it to idle before they
 * check what came of a call. Effects that reach no callback are read from the network's log of
 * sent datagrams or from the endpoint's counts. Raw sockets bound to a third address play
 * strangers, and network filters play loss.
 */
#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/protocol/DeviceInfo.hpp"
#include "Ombrel/remote/RemoteEndpoint.hpp"
#include "Ombrel/remote/RemoteMediaClientTransport.hpp"
#include "RemotePairTest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrel {
namespace {

using namespace std::chrono_literals;

using RemoteEndpointTest = testing::RemotePairTest;
using testing::errorOf;
using testing::streamOf;

// Takes one connection through its whole use: punching, a handshake over the reliable stream,
// control messages both ways, then media that travels beside the stream but uses the keys the
// handshake produced.
TEST_F(RemoteEndpointTest, PunchedStreamsCarryAControlConnectionAndMedia) {
    connectBoth();
    EXPECT_EQ(phoneStream()->remoteAddress(), hostAddress);
    EXPECT_EQ(hostStream()->remoteAddress(), phoneAddress);
    EXPECT_EQ(phoneStream()->remoteHost(), "198.51.100.20");
    // Each side starts sending where the other expects.
    const auto& phoneConfig = phoneStream()->stream()->configuration();
    const auto& hostConfig = hostStream()->stream()->configuration();
    EXPECT_EQ(phoneConfig.initialSendSequence, hostConfig.initialReceiveSequence);
    EXPECT_EQ(hostConfig.initialSendSequence, phoneConfig.initialReceiveSequence);
    // If both directions began at the same number, the two checks above would hold even with send
    // and receive mixed up, so the difference is checked too.
    EXPECT_NE(phoneConfig.initialSendSequence, hostConfig.initialSendSequence);

    auto macIdentity = StaticIdentity::generate();
    DeviceInfo macDevice{"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Studio", DeviceInfo::Platform::macOS, 5};
    DeviceInfo phoneDevice{"9B2D4C1A-1111-4E3B-8D55-0A0B0C0D0E0F", "Pocket", DeviceInfo::Platform::iOS, 5};
    auto server = ControlConnection::make(
        hostStream(), ControlRole::server([](const HandshakeHello&) { return HandshakeDecision::accept(); }),
        macIdentity, macDevice, clock);
    // The client is given the server's public key before the handshake starts, while the server
    // gets a callback that decides on each hello.
    auto client = ControlConnection::make(phoneStream(), ControlRole::client(Bytes(macIdentity.publicKey().begin(), macIdentity.publicKey().end()), std::nullopt),
                                          StaticIdentity::generate(), phoneDevice, clock);
    std::vector<ControlConnection::Event> serverEvents;
    std::vector<ControlConnection::Event> clientEvents;
    // The handlers write into local vectors by reference, so those vectors must outlive every
    // delivery the clock still makes.
    server->start(main, [&](ControlConnection::Event e) { serverEvents.push_back(std::move(e)); });
    client->start(main, [&](ControlConnection::Event e) { clientEvents.push_back(std::move(e)); });
    clock.advance(1s);
    ASSERT_FALSE(serverEvents.empty());
    ASSERT_FALSE(clientEvents.empty());
    ASSERT_TRUE(std::holds_alternative<ControlConnection::Ready>(serverEvents[0]));
    ASSERT_TRUE(std::holds_alternative<ControlConnection::Ready>(clientEvents[0]));
    const auto serverReady = std::get<ControlConnection::Ready>(serverEvents[0]);
    const auto clientReady = std::get<ControlConnection::Ready>(clientEvents[0]);

    server->send(ControlMessage::Ping{1, 100});
    client->send(ControlMessage::Ping{2, 200});
    clock.advance(1s);
    // Two events a side are the Ready plus one message; a ping that was echoed or delivered twice
    // would raise the count.
    ASSERT_EQ(serverEvents.size(), 2u);
    ASSERT_EQ(clientEvents.size(), 2u);
    EXPECT_EQ(std::get<ControlConnection::Message>(serverEvents[1]).message, ControlMessage(ControlMessage::Ping{2, 200}));
    EXPECT_EQ(std::get<ControlConnection::Message>(clientEvents[1]).message, ControlMessage(ControlMessage::Ping{1, 100}));

    // Media beside the stream: the phone's client subscribes at once, the host's sender answers
    // through the endpoint's batch send.
    MediaSender sender(77, serverReady.keys);
    // The sender learns its way back from a datagram that reaches the host: attachRemote gets that
    // datagram together with a function that sends batches on the same connection.
    host->setMediaHandler(id, main, [&](Bytes datagram) {
        sender.attachRemote(datagram, [this](std::vector<Bytes> batch) { host->sendMediaBatch(std::move(batch), id); });
    });
    // Lets the handler take its place before the client sends; a datagram that arrives with no
    // handler set is lost, as MediaHandlersAndBatches shows.
    clock.runUntilIdle();
    // The 77 is the one the sender was built with, and the keys come from the client's own Ready
    // event, so audio that arrives intact also shows that the keys of both ends fit together.
    auto mediaClient = RemoteMediaClientTransport::makeClient(clock, phone, id, 77, clientReady.keys);
    std::vector<MediaClient::Event> media;
    mediaClient->start(main, nullptr, [&](MediaClient::Event e) { media.push_back(std::move(e)); });
    clock.advance(100ms);
    ASSERT_TRUE(sender.isActive());
    EXPECT_TRUE(sender.sendAudio(Bytes{1, 2, 3, 4}));
    clock.advance(100ms);
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(std::get<MediaClient::Audio>(media[0]).packet, (Bytes{1, 2, 3, 4}));

    client->close();
    server->close();
    mediaClient->stop();
    // Runs the work that closing leaves behind while the locals captured by the handlers still
    // exist.
    clock.advance(20s);
}

TEST_F(RemoteEndpointTest, NoiseAndUnknownConnectionsGetNoAnswer) {
    // Only the host connects, so during the whole test it is punching and has no path yet.
    connectHost();
    clock.runUntilIdle();
    const SocketAddress stranger = *SocketAddress::parse("203.0.113.99:7000");
    auto raw = network->bind(stranger);
    raw->start(main, [](std::span<const std::uint8_t>, const SocketAddress&) {});
    network->clearLog();
    // The proof is computed with the right token and over the same wrong ID, so it is valid in
    // itself; the unknown ID is the reason left for the silence.
    auto wrongID = RemotePacket{RemotePacket::Probe{
        id + 1, RemoteRole::initiator, true, 0,
        RemotePacket::probeProof(token, RemotePacket::probeType, id + 1, RemoteRole::initiator, true, 0)}};
    raw->send(wrongID.encoded(), hostAddress);
    raw->send(Bytes{0xC1, 1, 2}, hostAddress);                          // a truncated probe
    raw->send(STUNMessage::bindingRequest(STUNMessage::transactionID()), hostAddress);
    raw->send(Bytes{0x17, 0x03, 0x03}, hostAddress);
    // This one names the connection that does exist, but comes from a stranger's address while the
    // host still has no path.
    raw->send(RemotePacket{RemotePacket::Stream{id, StreamSegment(StreamSegment::Flags::none(), 0, 0, 1000, 1, 0, {}, Bytes{1})}}.encoded(),
              hostAddress);
    // Three seconds stay within the default punching time of five, so the host is still active
    // when its silence is checked.
    clock.advance(3s);
    EXPECT_TRUE(network->sent(hostAddress, stranger).empty());
}

// Results arrive in order of completion, not of the calls, so each index below depends on which
// connect ended first.
TEST_F(RemoteEndpointTest, ConnectRefusalsAndEarlyCloses) {
    // A close that comes before its connect refuses that connect once.
    host->close(1);
    connectHost(1);
    clock.runUntilIdle();
    ASSERT_EQ(hostResults.size(), 1u);
    EXPECT_EQ(errorOf(hostResults[0]), RemoteConnectError::cancelled);
    // The first connect used up the remembered close, so the same ID is now accepted and no new
    // result appears.
    connectHost(1);
    clock.runUntilIdle();
    EXPECT_EQ(hostResults.size(), 1u); // punching
    EXPECT_EQ(host->connectionCount(), 1u);

    // A second connect with an ID in the table is refused and leaves the first alone.
    connectHost(1);
    clock.runUntilIdle();
    ASSERT_EQ(hostResults.size(), 2u);
    EXPECT_EQ(errorOf(hostResults[1]), RemoteConnectError::cancelled);
    EXPECT_EQ(host->connectionCount(), 1u);
    // Six seconds pass the five-second limit, and with no phone present the connect that was left
    // alone ends with noPath.
    clock.advance(6s);
    ASSERT_EQ(hostResults.size(), 3u);
    EXPECT_EQ(errorOf(hostResults[2]), RemoteConnectError::noPath);
    EXPECT_EQ(host->connectionCount(), 0u);

    // 65 early closes keep the last 64.
    hostResults.clear();
    // Closes the IDs 100 to 164, which is 65 of them, so 100 is pushed out. Connecting 100 then
    // starts punching and counts as the one connection, while 101 is still remembered and gives
    // the one cancelled result.
    for (std::uint64_t n = 100; n < 165; ++n) host->close(n);
    connectHost(100);
    connectHost(101);
    clock.runUntilIdle();
    ASSERT_EQ(hostResults.size(), 1u);
    EXPECT_EQ(errorOf(hostResults[0]), RemoteConnectError::cancelled);
    EXPECT_EQ(host->connectionCount(), 1u);
}

// The duration is clamped to between 0.1 and 600 seconds: -3 becomes 0.1, 2.5 passes unchanged,
// and 1000 and infinity become 600. NaN compares false with both limits, so it needs its own
// answer, 10 seconds.
TEST_F(RemoteEndpointTest, PunchingTimeLimits) {
    const Duration s = std::chrono::seconds(1);
    EXPECT_EQ(RemoteEndpoint::punchingDuration(std::nan("")), 10 * s);
    EXPECT_EQ(RemoteEndpoint::punchingDuration(0), s / 10);
    EXPECT_EQ(RemoteEndpoint::punchingDuration(-3), s / 10);
    EXPECT_EQ(RemoteEndpoint::punchingDuration(0.1), s / 10);
    EXPECT_EQ(RemoteEndpoint::punchingDuration(2.5), 5 * s / 2);
    EXPECT_EQ(RemoteEndpoint::punchingDuration(1000), 600 * s);
    EXPECT_EQ(RemoteEndpoint::punchingDuration(std::numeric_limits<double>::infinity()), 600 * s);
}

// Three results are expected: two from connects that were pending at the cancel and one from a
// connect made after it, which is refused but still completes.
TEST_F(RemoteEndpointTest, CancelCompletesEveryConnectOnceAndSilencesTheEndpoint) {
    connectHost(1);
    connectHost(2);
    clock.runUntilIdle();
    host->cancel();
    connectHost(3);
    clock.runUntilIdle();
    ASSERT_EQ(hostResults.size(), 3u);
    for (const auto& r : hostResults) EXPECT_EQ(errorOf(r), RemoteConnectError::cancelled);
    // The cancelled host no longer answers probes, so the phone's five-second attempt runs out
    // well within the twelve seconds.
    connectPhone(1);
    clock.advance(12s);
    EXPECT_EQ(hostResults.size(), 3u);
    ASSERT_EQ(phoneResults.size(), 1u);
    EXPECT_EQ(errorOf(phoneResults[0]), RemoteConnectError::noPath);
}

TEST_F(RemoteEndpointTest, MediaHandlersAndBatches) {
    std::vector<Bytes> received;
    host->setMediaHandler(id, main, [&](Bytes b) { received.push_back(std::move(b)); }); // before connect: lost
    connectHost();
    // Without a path nothing goes out.
    network->clearLog();
    // The host has a connection in its table here, but the phone has not started, so the batch is
    // dropped and not kept until a path opens.
    host->sendMediaBatch({Bytes{1}, Bytes{2}, Bytes{3}}, id);
    clock.runUntilIdle();
    EXPECT_TRUE(packets<RemotePacket::Media>(hostAddress, phoneAddress).empty());

    connectPhone();
    clock.advance(1s);
    ASSERT_EQ(hostResults.size(), 1u);
    // The path is open but no handler is set. The differing payloads, one byte now and two bytes
    // after the handler is set, show that the first datagram was discarded and not held back for
    // the handler.
    phone->sendMedia(Bytes{9}, id);
    clock.advance(100ms);
    EXPECT_TRUE(received.empty());
    host->setMediaHandler(id, main, [&](Bytes b) { received.push_back(std::move(b)); });
    phone->sendMedia(Bytes{9, 9}, id);
    clock.advance(100ms);
    EXPECT_EQ(received, std::vector<Bytes>{(Bytes{9, 9})});

    // From another address, even with the right ID: dropped.
    auto raw = network->bind(*SocketAddress::parse("203.0.113.99:7000"));
    raw->send(RemotePacket{RemotePacket::Media{id, Bytes{5}}}.encoded(), hostAddress);
    clock.advance(100ms);
    EXPECT_EQ(received.size(), 1u);

    network->clearLog();
    host->sendMediaBatch({Bytes{1}, Bytes{}, Bytes{2, 2}, Bytes{3, 3, 3}}, id);
    clock.runUntilIdle();
    auto media = packets<RemotePacket::Media>(hostAddress, phoneAddress);
    ASSERT_EQ(media.size(), 3u); // the empty element is skipped
    // The remaining elements must leave in batch order, each as its own datagram.
    EXPECT_EQ(media[0].packet, Bytes{1});
    EXPECT_EQ(media[1].packet, (Bytes{2, 2}));
    EXPECT_EQ(media[2].packet, (Bytes{3, 3, 3}));
    // The last datagram carries the three-byte element: 1 type byte + 8 ID bytes + 3 bytes of
    // media = 12.
    ASSERT_EQ(network->sent(hostAddress, phoneAddress).back().datagram.size(), 12u);
}

TEST_F(RemoteEndpointTest, ClosingAConnectionResetsThePeersStream) {
    connectBoth();
    std::vector<ControlTransportState> phoneStates;
    // The stream is started so that it has a state handler to report to; the first state is in
    // before the close, and the failure has to be the second.
    phoneStream()->start(main, [&](ControlTransportState s) { phoneStates.push_back(s); }, [](bool) {});
    clock.runUntilIdle();
    network->clearLog();
    host->close(id);
    clock.advance(100ms);
    auto segments = packets<RemotePacket::Stream>(hostAddress, phoneAddress);
    // The close sends exactly one segment, a reset, so the phone need not wait for a timeout to
    // learn of it.
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_TRUE(segments[0].segment.flags.contains(StreamSegment::Flags::rst()));
    ASSERT_EQ(phoneStates.size(), 2u);
    EXPECT_EQ(phoneStates[1], ControlTransportState::failed(RemoteStream::transportError(ReliableStreamError::reset)));
    // The connect had already completed with a stream, so closing must not call its completion
    // again. The reset also removes the connection from the phone's table, without a close call
    // there.
    EXPECT_EQ(hostResults.size(), 1u);
    EXPECT_EQ(host->connectionCount(), 0u);
    EXPECT_EQ(phone->connectionCount(), 0u);
}

// Covers the end of an orderly close, when the last acknowledgement is lost: the host has finished
// but must still answer the phone, or the phone would go on repeating its FIN.
TEST_F(RemoteEndpointTest, ClosedStreamStillAnswersARepeatedFin) {
    connectBoth();
    std::vector<ControlTransportState> phoneStates;
    phoneStream()->start(main, [&](ControlTransportState s) { phoneStates.push_back(s); }, [](bool) {});
    hostStream()->start(main, [](ControlTransportState) {}, [](bool) {});
    // The host closes first and the phone hears of it before any loss begins, so the only thing
    // left open is the phone's own FIN.
    hostStream()->cancel();
    clock.advance(100ms);
    // The host's answers to the phone's FIN are lost until the host has closed its side.
    bool dropHostSegments = true;
    network->setFilter([&](const SimulatedNetwork::Sent& sent) {
        // A false result drops the datagram. The first byte is the packet type, so only the host's
        // stream segments are lost while its other packets still pass.
        return !(dropHostSegments && sent.from == hostAddress && sent.datagram[0] == RemotePacket::streamType);
    });
    phoneStream()->cancel();
    clock.advance(100ms);
    // The host received the phone's FIN, so its connection is over and has moved from the table to
    // the lingering entries.
    EXPECT_EQ(host->connectionCount(), 0u);
    EXPECT_EQ(host->lingeringCount(), 1u);
    // The filter holds this flag by reference, so the change takes effect for the next datagram
    // without setting a new filter.
    dropHostSegments = false;
    clock.advance(5s);
    // The phone's repeated FIN was answered by the lingering entry, so its stream closes without
    // an error.
    EXPECT_TRUE(phoneStream()->stream()->isClosed());
    EXPECT_FALSE(phoneStream()->stream()->closeError());
    EXPECT_EQ(phone->connectionCount(), 0u);
    clock.advance(20s);
    EXPECT_EQ(host->lingeringCount(), 1u); // forgotten lazily, on the next arrival
    auto raw = network->bind(*SocketAddress::parse("203.0.113.99:7000"));
    // Neither the ID nor the sender belongs to the lingering connection: an unrelated arrival is
    // enough to clear expired entries.
    raw->send(RemotePacket{RemotePacket::Stream{id + 1, StreamSegment(StreamSegment::Flags::none(), 0, 0, 1000, 1, 0, {}, Bytes{1})}}.encoded(),
              hostAddress);
    clock.advance(100ms);
    EXPECT_EQ(host->lingeringCount(), 0u);
}

TEST_F(RemoteEndpointTest, SymmetricSilenceEndsInNoPathForBothSides) {
    network->setFilter([](const SimulatedNetwork::Sent&) { return false; });
    // Both sides get a limit of two seconds, and the clock advances by exactly that, so the
    // deadline itself must already complete the connects.
    connectHost(id, 2);
    connectPhone(id, 2);
    clock.advance(2s);
    ASSERT_EQ(hostResults.size(), 1u);
    ASSERT_EQ(phoneResults.size(), 1u);
    EXPECT_EQ(errorOf(hostResults[0]), RemoteConnectError::noPath);
    EXPECT_EQ(errorOf(phoneResults[0]), RemoteConnectError::noPath);
}

} // namespace
} // namespace ombrel
