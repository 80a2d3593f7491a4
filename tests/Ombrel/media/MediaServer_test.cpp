/*
 * Exercises the sending side: MediaServer, which ties flows to sessions, and MediaSender, which
 * numbers and seals media. In the server tests a FakeListener hands in datagrams on the server's
 * queue; an accepted subscribe attaches its flow to the session's registered sender, and what that
 * sender then sends shows up in the flow's batches. The sender tests skip the server and attach a
 * flow or a callback directly. After registering or delivering, the clock must run before results
 * are checked, while sending takes effect at once.
 */
#include "MediaFakes.hpp"

#include "Ombrel/media/MediaServer.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace ombrel;
using namespace ombrel::testing;

namespace {

constexpr std::uint32_t session = 7;

// The listener and the server share one queue, as the server handles listener events there. SetUp
// leaves the Ready event as events[0], so tests that index into events start from one entry.
struct MediaServerTest : ::testing::Test {
    SimulatedClock clock;
    QueuePtr serverQueue = clock.makeQueue("Ombrel.MediaServer");
    QueuePtr mainQueue = clock.makeQueue("main");
    std::shared_ptr<FakeListener> listener = std::make_shared<FakeListener>(serverQueue);
    std::shared_ptr<MediaServer> server = std::make_shared<MediaServer>(serverQueue, listener);
    std::vector<MediaServer::Event> events;
    KeyPair keys;

    void SetUp() override {
        server->start(mainQueue, [this](const MediaServer::Event& e) { events.push_back(e); });
        clock.runUntilIdle();
    }

    int subscribedCount() const {
        int n = 0;
        for (const auto& e : events) n += std::holds_alternative<MediaServer::Subscribed>(e);
        return n;
    }
};

// The two bytes taken off are the rest of the record, so recordSize must be at least 2. A record
// of 1100 bytes fits one chunk and 1101 needs two.
EncodedVideoFrame frameOfRecordSize(std::size_t recordSize) {
    return EncodedVideoFrame{false, {}, Bytes(recordSize - 2, 0x5A)};
}

std::vector<MediaPacketHeader> headersOf(const std::vector<Bytes>& datagrams, const SessionKey& key) {
    std::vector<MediaPacketHeader> headers;
    for (const auto& d : datagrams) headers.push_back(MediaPacket::open(d, key).header);
    return headers;
}

} // namespace

TEST_F(MediaServerTest, ReportsReadyAndListenerFailure) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<MediaServer::Ready>(events[0]).port, 47470);
    listener->failWith("Address already in use", true);
    clock.runUntilIdle();
    ASSERT_EQ(events.size(), 2u);
    const auto& failed = std::get<MediaServer::Failed>(events[1]);
    EXPECT_EQ(failed.reason, "Address already in use");
    EXPECT_TRUE(failed.addressInUse);
    EXPECT_TRUE(listener->cancelled);
}

// One flow per row, named by a letter; each row is one datagram and what must follow from it.
TEST_F(MediaServerTest, SubscribeBindingAndReplayRules) {
    auto sender = server->registerSender(session, keys.mac);
    server->registerSender(8, KeyPair(20).mac);
    clock.runUntilIdle();

    enum class Kind { subscribe, video, wrongTag, unknownSession, garbage };
    struct Row {
        const char* what;
        char flow;
        Kind kind;
        std::uint64_t seq;
        bool subscribed; // a Subscribed event follows
        bool closed;     // the flow that carried it is cancelled
        char boundTo;    // the sender's flow afterwards
    };
    // The rows build on each other, so their order matters. Flow B is bound with number 3, after
    // which 1, 2 and 3 are all refused, because a number must exceed the last one accepted. A
    // refusal closes an unbound flow but leaves the bound one open, and number 4 from H moves the
    // binding again.
    const Row rows[] = {
        {"first subscribe binds", 'A', Kind::subscribe, 0, true, false, 'A'},
        {"later subscribes from the same flow are quiet", 'A', Kind::subscribe, 1, false, false, 'A'},
        {"", 'A', Kind::subscribe, 2, false, false, 'A'},
        {"a newer subscribe from another flow rebinds and closes the old flow", 'B', Kind::subscribe, 3, true, false, 'B'},
        {"an older number from a new flow is refused", 'a', Kind::subscribe, 1, false, true, 'B'},
        {"a replay of the accepted subscribe from a new flow is refused", 'C', Kind::subscribe, 3, false, true, 'B'},
        {"a bound flow survives a stale subscribe", 'B', Kind::subscribe, 2, false, false, 'B'},
        {"a bound flow survives a replay", 'B', Kind::subscribe, 3, false, false, 'B'},
        {"a bound flow ignores media datagrams", 'B', Kind::video, 9, false, false, 'B'},
        {"a bound flow ignores garbage", 'B', Kind::garbage, 0, false, false, 'B'},
        {"a video datagram closes an unbound flow", 'D', Kind::video, 9, false, true, 'B'},
        {"an unregistered session closes an unbound flow", 'E', Kind::unknownSession, 10, false, true, 'B'},
        {"a wrong tag closes an unbound flow", 'F', Kind::wrongTag, 10, false, true, 'B'},
        {"garbage closes an unbound flow", 'G', Kind::garbage, 0, false, true, 'B'},
        {"the binding moves on with a higher number", 'H', Kind::subscribe, 4, true, false, 'H'},
    };

    std::map<char, std::shared_ptr<FakeFlow>> flows;
    for (const auto& row : rows) {
        auto& flow = flows[row.flow];
        if (!flow) flow = listener->makeFlow();
        Bytes datagram;
        switch (row.kind) {
        case Kind::subscribe: datagram = subscribe(session, row.seq, keys.phone.mediaSend); break;
        case Kind::video:
            datagram = MediaPacket::seal(Bytes(20, 1), {MediaPacketType::video, session, row.seq}, keys.phone.mediaSend);
            break;
        case Kind::wrongTag:
            datagram = subscribe(session, row.seq, keys.phone.mediaSend);
            // Flips a bit in the last byte, inside the tag, so the header still parses and only
            // authentication can fail.
            datagram.back() ^= 1;
            break;
        case Kind::unknownSession: datagram = subscribe(99, row.seq, keys.phone.mediaSend); break;
        case Kind::garbage: datagram = Bytes(10, 0x52); break;
        }
        const int before = subscribedCount();
        listener->deliver(flow, datagram);
        clock.runUntilIdle();
        SCOPED_TRACE(std::string(row.what) + " (flow " + row.flow + ")");
        EXPECT_EQ(subscribedCount() - before, row.subscribed ? 1 : 0);
        EXPECT_EQ(flow->isCancelled(), row.closed);
        // Sending one audio packet is the probe for the binding: it must add exactly one batch to
        // the expected flow. This uses up a sequence number per row, which nothing here depends
        // on.
        const auto received = flows[row.boundTo]->batches.size();
        EXPECT_TRUE(sender->sendAudio(Bytes{1}));
        EXPECT_EQ(flows[row.boundTo]->batches.size(), received + 1) << "media goes to flow " << row.boundTo;
    }
    EXPECT_TRUE(flows['A']->isCancelled()) << "rebinding cancels the previous flow";
    EXPECT_TRUE(flows['B']->isCancelled());
    EXPECT_EQ(std::get<MediaServer::Subscribed>(events.back()).sessionID, session);

    // The 15 rows add up: subscribes 0 to 4 accepted; one each from a and C and two from B
    // replayed; two videos unexpected; the unknown session and the wrong tag unauthentic; two
    // garbage. The six closed flows are a, C, D, E, F and G. A and B were cancelled by rebinding
    // and are not counted.
    const auto stats = server->statistics();
    EXPECT_EQ(stats.acceptedSubscribes, 5u);
    EXPECT_EQ(stats.replayed, 4u);
    EXPECT_EQ(stats.unexpected, 2u);
    EXPECT_EQ(stats.unauthentic, 2u);
    EXPECT_EQ(stats.malformed, 2u);
    EXPECT_EQ(stats.closedFlows, 6u);
}

TEST_F(MediaServerTest, NumbersFramesAndAudioFromOneCounter) {
    auto sender = server->registerSender(session, keys.mac);
    clock.runUntilIdle();
    // Refusals before a subscribe use up no sequence number and no frame identifier, so the media
    // sent later starts from 0 in both.
    EXPECT_FALSE(sender->sendVideo(frameOfRecordSize(100))) << "nothing is sent before a subscribe";
    EXPECT_FALSE(sender->sendAudio(Bytes{1}));
    EXPECT_EQ(sender->numbering().seq, 0u);
    EXPECT_EQ(sender->numbering().frameID, 0u);
    EXPECT_FALSE(sender->isActive());

    auto flow = listener->makeFlow();
    listener->deliver(flow, subscribe(session, 0, keys.phone.mediaSend));
    clock.runUntilIdle();
    ASSERT_TRUE(sender->isActive());

    // Audio takes numbers 0 to 4, the 3000-byte record splits into 1100, 1100 and 800 and takes 5
    // to 7, the 10-byte one takes 8, and the audio pair takes 9 and 10. That makes 11 datagrams in
    // 5 + 1 + 1 + 1 = 8 batches.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender->sendAudio(Bytes{std::uint8_t(i)}));
    ASSERT_TRUE(sender->sendVideo(frameOfRecordSize(3000)));
    ASSERT_TRUE(sender->sendVideo(frameOfRecordSize(10)));
    const std::vector<Bytes> twoPackets{Bytes{5}, Bytes{6, 6}};
    ASSERT_TRUE(sender->sendAudio(twoPackets));
    ASSERT_EQ(flow->batches.size(), 8u);
    EXPECT_EQ(flow->batches[5].size(), 3u) << "a frame's datagrams go out as one batch";
    EXPECT_EQ(flow->batches[7].size(), 2u) << "so do audio packets sent together";

    const auto all = flow->datagrams();
    const auto headers = headersOf(all, keys.phone.mediaReceive);
    ASSERT_EQ(headers.size(), 11u);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(headers[i].seq, i);
        EXPECT_EQ(headers[i].sessionID, session);
        EXPECT_EQ(headers[i].type, i < 5 || i > 8 ? MediaPacketType::audio : MediaPacketType::video);
        total += static_cast<std::int64_t>(all[i].size());
    }
    auto chunkHeaderOf = [&](std::size_t i) {
        Bytes chunk = MediaPacket::open(all[i], keys.phone.mediaReceive).payload;
        return Bytes(chunk.begin(), chunk.begin() + 8);
    };
    // Four bytes of frame identifier, two of chunk index, two of chunk count: frame 0 with chunks
    // 0 and 2 of 3, then frame 1 with chunk 0 of 1.
    EXPECT_EQ(chunkHeaderOf(5), (Bytes{0, 0, 0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(chunkHeaderOf(7), (Bytes{0, 0, 0, 0, 0, 2, 0, 3}));
    EXPECT_EQ(chunkHeaderOf(8), (Bytes{0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(all[5].size(), 1140u) << "a full chunk's datagram";
    EXPECT_EQ(MediaPacket::open(all[10], keys.phone.mediaReceive).payload, (Bytes{6, 6}));
    EXPECT_EQ(sender->totalBytesSent(), total);
}

TEST(MediaSender, NumberingLimits) {
    KeyPair keys;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        MediaSender::Numbering start;
        std::vector<char> sends;      // 'a' audio, 'b' two audio packets at once, 'v' a frame of 2 chunks
        std::vector<bool> results;
        MediaSender::Numbering after;
    };
    // Numbering holds the next values to use. In the third row the first frame takes max - 3 and
    // max - 2; the second would need max - 1 and max, so it is refused and uses nothing, which
    // leaves max - 1 for the audio packet. In the first row two frames use identifiers 0xFFFFFFFF
    // and 0, so 1 comes next.
    const Case cases[] = {
        {"frame identifiers wrap", {0, 0xFFFFFFFF}, {'v', 'v'}, {true, true}, {4, 1}},
        {"the last values are used, then nothing", {max - 2, 0}, {'a', 'a', 'a'}, {true, true, false}, {max, 0}},
        {"a frame needs all its numbers", {max - 3, 5}, {'v', 'v', 'a'}, {true, false, true}, {max, 6}},
        {"so do audio packets sent at once", {max - 2, 0}, {'a', 'b', 'a'}, {true, false, true}, {max, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MediaSender sender(1, keys.mac, c.start);
        auto flow = std::make_shared<FakeFlow>([](FakeFlow*) {});
        ASSERT_TRUE(sender.attach(flow));
        for (std::size_t i = 0; i < c.sends.size(); ++i) {
            const std::vector<Bytes> two{Bytes{9}, Bytes{8}};
            const bool ok = c.sends[i] == 'a'   ? sender.sendAudio(Bytes{9})
                            : c.sends[i] == 'b' ? sender.sendAudio(two)
                                                : sender.sendVideo(frameOfRecordSize(1101));
            EXPECT_EQ(ok, c.results[i]) << "send " << i;
        }
        EXPECT_EQ(sender.numbering().seq, c.after.seq);
        EXPECT_EQ(sender.numbering().frameID, c.after.frameID);
        for (const auto& h : headersOf(flow->datagrams(), keys.phone.mediaReceive)) EXPECT_NE(h.seq, max);
    }
}

TEST(MediaSender, RefusesFramesItCannotExpressWithoutUsingNumbers) {
    KeyPair keys;
    MediaSender sender(1, keys.mac);
    auto flow = std::make_shared<FakeFlow>([](FakeFlow*) {});
    sender.attach(flow);
    // 256 entries are more than a record can express. The refusal must leave both counters and the
    // flow untouched.
    EXPECT_FALSE(sender.sendVideo(EncodedVideoFrame{true, std::vector<Bytes>(256), {}}));
    EXPECT_EQ(sender.numbering().seq, 0u);
    EXPECT_EQ(sender.numbering().frameID, 0u);
    EXPECT_TRUE(flow->batches.empty());
}

TEST(MediaSender, RemotePathSubscribes) {
    KeyPair keys;
    MediaSender sender(session, keys.mac);
    std::vector<std::pair<int, std::size_t>> remoteBatches; // (callback number, datagrams)
    // Each callback records its own number n, so the test can tell which of several registered
    // ones got the batch.
    auto callback = [&](int n) {
        return [&remoteBatches, n](std::vector<Bytes> batch) { remoteBatches.emplace_back(n, batch.size()); };
    };

    struct Row {
        const char* what;
        Bytes datagram;
        bool result;
    };
    // Sealed with the right key for the right session, so the packet type alone is the reason to
    // refuse it.
    Bytes video = MediaPacket::seal({}, {MediaPacketType::video, session, 10}, keys.phone.mediaSend);
    Bytes tampered = subscribe(session, 10, keys.phone.mediaSend);
    // A subscribe has no payload, so its tag starts at byte 16 and byte 20 lies inside it.
    tampered[20] ^= 1;
    const Row refused[] = {
        {"another session", subscribe(8, 1, keys.phone.mediaSend), false},
        {"not a subscribe", video, false},
        {"wrong tag", tampered, false},
        {"garbage", Bytes(5, 0), false},
    };
    for (const auto& row : refused) EXPECT_FALSE(sender.attachRemote(row.datagram, callback(0))) << row.what;
    EXPECT_FALSE(sender.isActive());

    // Number 4 is accepted although refused datagrams above carried 10: a refused one does not
    // raise the last number.
    EXPECT_TRUE(sender.attachRemote(subscribe(session, 4, keys.phone.mediaSend), callback(1)));
    EXPECT_FALSE(sender.attachRemote(subscribe(session, 4, keys.phone.mediaSend), callback(2))) << "replay";
    // The answer tells whether the path was newly attached, not whether the subscribe was
    // accepted: number 5 answers false and still installs callback 3.
    EXPECT_FALSE(sender.attachRemote(subscribe(session, 5, keys.phone.mediaSend), callback(3)))
        << "later subscribes answer false";
    ASSERT_TRUE(sender.sendVideo(frameOfRecordSize(2000)));
    ASSERT_EQ(remoteBatches.size(), 1u);
    EXPECT_EQ(remoteBatches[0], std::make_pair(3, std::size_t(2))) << "the newest callback gets the whole frame";

    auto flow = std::make_shared<FakeFlow>([](FakeFlow*) {});
    sender.attach(flow);
    ASSERT_TRUE(sender.sendAudio(Bytes{1}));
    EXPECT_EQ(flow->batches.size(), 1u) << "with both set, media goes to the flow";
    EXPECT_EQ(remoteBatches.size(), 1u);

    // Stop must drop the remote callback as well as cancel the flow, or the audio below would
    // still go out by the remote path.
    sender.stop();
    EXPECT_TRUE(flow->isCancelled());
    EXPECT_FALSE(sender.isActive());
    EXPECT_FALSE(sender.sendAudio(Bytes{1}));
    EXPECT_TRUE(sender.attachRemote(subscribe(session, 6, keys.phone.mediaSend), callback(4)))
        << "after a stop, only the remote path can attach again";
}

TEST_F(MediaServerTest, UnregisterDetachesAndStopClosesEverything) {
    auto sender = server->registerSender(session, keys.mac);
    auto other = server->registerSender(8, KeyPair(20).mac);
    clock.runUntilIdle();
    auto flow = listener->makeFlow();
    auto otherFlow = listener->makeFlow();
    listener->deliver(flow, subscribe(session, 0, keys.phone.mediaSend));
    listener->deliver(otherFlow, subscribe(8, 0, KeyPair(20).phone.mediaSend));
    clock.runUntilIdle();
    ASSERT_TRUE(sender->isActive());

    server->unregister(session);
    clock.runUntilIdle();
    EXPECT_TRUE(flow->isCancelled());
    EXPECT_FALSE(sender->isActive());
    EXPECT_FALSE(sender->sendVideo(frameOfRecordSize(10)));
    // Forgotten: its subscribes now close the flow that carries them.
    auto again = listener->makeFlow();
    // Number 1 would be new enough for the old registration, so the closing is due to the session
    // being gone.
    listener->deliver(again, subscribe(session, 1, keys.phone.mediaSend));
    clock.runUntilIdle();
    EXPECT_TRUE(again->isCancelled());

    server->stop();
    clock.runUntilIdle();
    EXPECT_TRUE(listener->cancelled);
    EXPECT_TRUE(otherFlow->isCancelled());
    EXPECT_TRUE(other->sendAudio(Bytes{1})) << "senders are not told of the stop";
    EXPECT_TRUE(otherFlow->batches.empty()) << "a cancelled flow drops what it is given";
}

TEST_F(MediaServerTest, RegisteringAgainReplacesTheSender) {
    auto first = server->registerSender(session, keys.mac);
    auto flow = listener->makeFlow();
    listener->deliver(flow, subscribe(session, 0, keys.phone.mediaSend));
    clock.runUntilIdle();
    ASSERT_TRUE(first->isActive());
    // The new sender has other keys and its own last number, so a subscribe with number 0 is
    // accepted again although the first sender already took one.
    KeyPair fresh(40);
    auto second = server->registerSender(session, fresh.mac);
    clock.runUntilIdle();
    EXPECT_TRUE(first->isActive()) << "the replaced sender is not detached";
    auto flow2 = listener->makeFlow();
    listener->deliver(flow2, subscribe(session, 0, fresh.phone.mediaSend));
    clock.runUntilIdle();
    EXPECT_TRUE(second->isActive());
    EXPECT_EQ(subscribedCount(), 2);
}

TEST_F(MediaServerTest, BothPathsShareTheLastSubscribeNumber) {
    auto sender = server->registerSender(session, keys.mac);
    clock.runUntilIdle();
    // The remote subscribe goes straight to the sender, without the server, so it raises no
    // Subscribed event. The count of 1 at the end comes from number 6 alone.
    ASSERT_TRUE(sender->attachRemote(subscribe(session, 5, keys.phone.mediaSend), [](std::vector<Bytes>) {}));
    auto flow = listener->makeFlow();
    // Number 5 was used on the remote path, so here it counts as a replay and the unbound flow is
    // closed.
    listener->deliver(flow, subscribe(session, 5, keys.phone.mediaSend));
    clock.runUntilIdle();
    EXPECT_TRUE(flow->isCancelled());
    auto next = listener->makeFlow();
    listener->deliver(next, subscribe(session, 6, keys.phone.mediaSend));
    clock.runUntilIdle();
    EXPECT_FALSE(next->isCancelled());
    EXPECT_EQ(subscribedCount(), 1);
    EXPECT_FALSE(sender->attachRemote(subscribe(session, 6, keys.phone.mediaSend), [](std::vector<Bytes>) {}));
}
