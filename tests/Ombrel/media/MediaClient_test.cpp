/*
 * Drives a MediaClient through a fake transport and simulated queues, so seconds of subscribing
 * pass without real waiting. Datagrams come mostly from a real MediaSender in MacSide, enter
 * through deliver on the client's queue, and leave as events that the fixture stores with the
 * queue they arrived on. Outgoing subscribes are read back from the transport by opening them with
 * the Mac's receive key. A test calls make, then start, before it delivers anything.
 */
#include "MediaFakes.hpp"

#include "Ombrel/media/MediaClient.hpp"
#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/media/VideoPacketizer.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t session = 7;

// Posted work runs only when the clock is driven, so a test must drain the queues before it checks
// anything. The queues come from the clock, which is therefore declared first.
struct MediaClientTest : ::testing::Test {
    SimulatedClock clock;
    QueuePtr clientQueue = clock.makeQueue("Ombrel.MediaClient");
    QueuePtr mainQueue = clock.makeQueue("main");
    QueuePtr audioQueue = clock.makeQueue("audio");
    KeyPair keys;
    std::vector<std::pair<const Queue*, MediaClient::Event>> events;

    std::shared_ptr<FakeClientTransport> transport;
    std::shared_ptr<MediaClient> client;

    // Replaces the transport and client of an earlier call. With a null counter the client
    // supplies its own, which subscribeCounter() hands out for a later client to share.
    void make(bool readyAtStart, MediaClient::SubscribeCounter counter = nullptr, std::uint32_t id = session) {
        transport = std::make_shared<FakeClientTransport>(readyAtStart);
        client = std::make_shared<MediaClient>(clientQueue, transport, id, keys.phone, std::move(counter));
    }

    void start(QueuePtr audio = nullptr) {
        client->start(mainQueue, std::move(audio), [this](MediaClient::Event e) {
            const Queue* on = mainQueue->isCurrent() ? mainQueue.get() : audioQueue->isCurrent() ? audioQueue.get() : nullptr;
            events.emplace_back(on, std::move(e));
        });
        clock.runUntilIdle();
    }

    // The transport's handlers belong to the client's queue, so the datagram is posted there and
    // the clock drained; resulting events are in place on return.
    void deliver(const Bytes& datagram) {
        clientQueue->post([this, datagram] { transport->deliver(datagram); });
        clock.runUntilIdle();
    }

    template <class T>
    std::vector<T> eventsOf() const {
        std::vector<T> out;
        for (const auto& [queue, e] : events) {
            if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
        }
        return out;
    }

    std::vector<std::uint64_t> subscribeNumbers() const { return transport->sentSubscribeNumbers(keys.mac.mediaReceive); }
};

// The datagrams a real sender makes for the phone.
struct MacSide {
    // The flow member is declared before the sender, so it exists when the body attaches it.
    // Without a flow the sender would make no datagrams.
    explicit MacSide(const SessionKeys& keys, std::uint32_t id = session) : sender(id, keys) { sender.attach(flow); }

    // A refused frame adds no batch, so the size check returns an empty list instead of the
    // previous frame's batch.
    std::vector<Bytes> frame(const EncodedVideoFrame& f) {
        const auto before = flow->batches.size();
        sender.sendVideo(f);
        return flow->batches.size() > before ? flow->batches.back() : std::vector<Bytes>{};
    }
    Bytes audio(Bytes packet) {
        sender.sendAudio(packet);
        return flow->batches.back().front();
    }

    std::shared_ptr<FakeFlow> flow = std::make_shared<FakeFlow>([](FakeFlow*) {});
    MediaSender sender;
};

// Two bytes of the record are not payload, so n = 50 gives 48 bytes of fill. n must be at least 2
// or the subtraction wraps.
EncodedVideoFrame frameWithRecordSize(std::size_t n, std::uint8_t fill = 0x33) {
    return EncodedVideoFrame{false, {}, Bytes(n - 2, fill)};
}

} // namespace

TEST_F(MediaClientTest, UdpSubscribesOnceReadyThenEverySecond) {
    make(false);
    start();
    // The beats at 1 s and 2 s pass unready. Becoming ready at 2.5 s sends number 0 at once, the
    // beat at 3 s sends 1, and those at 4 s and 5 s send 2 and 3.
    clock.advance(2500ms);
    EXPECT_TRUE(transport->sent.empty()) << "no subscribe and no number used while the flow is not ready";
    clientQueue->post([this] { transport->becomeReady(); });
    clock.runUntilIdle();
    EXPECT_EQ(subscribeNumbers(), (std::vector<std::uint64_t>{0}));
    clock.advance(500ms); // the timer keeps its own beat: 3 s after start
    EXPECT_EQ(subscribeNumbers(), (std::vector<std::uint64_t>{0, 1}));
    clock.advance(2s);
    EXPECT_EQ(subscribeNumbers(), (std::vector<std::uint64_t>{0, 1, 2, 3}));
    for (const auto& d : transport->sent) EXPECT_EQ(d.size(), 32u);

    clientQueue->post([this] { transport->failWith("The network is down."); });
    clock.advance(3s);
    EXPECT_EQ(subscribeNumbers().size(), 4u) << "a failed flow sends nothing";
    auto failures = eventsOf<MediaClient::Failed>();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].reason, "The network is down.");
}

TEST_F(MediaClientTest, SubscribeNumbering) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::uint64_t start;
        std::vector<std::uint64_t> sent; // over start and 2.5 s
    };
    for (const auto& c : {Case{"a remote path subscribes at once", 0, {0, 1, 2}},
                          Case{"a replacement goes on from the old counter", 41, {41, 42, 43}},
                          Case{"the last number is never used", max - 2, {max - 2, max - 1}},
                          Case{"an exhausted counter sends nothing", max, {}}}) {
        SCOPED_TRACE(c.what);
        // The counter holds the next number to send. From max - 2 the start sends max - 2, the
        // first beat sends max - 1, and the second beat finds only max left and sends nothing.
        make(true, std::make_shared<std::atomic<std::uint64_t>>(c.start));
        start();
        clock.advance(2500ms);
        EXPECT_EQ(subscribeNumbers(), c.sent);
        client->stop();
        clock.runUntilIdle();
    }
}

TEST_F(MediaClientTest, ReplacementClientSharesTheCounter) {
    make(true);
    start();
    clock.advance(1s);
    auto counter = client->subscribeCounter();
    client->stop();
    clock.runUntilIdle();
    // Keeps the old transport alive, since make overwrites the member and its sent list is still
    // checked below.
    auto first = transport;
    make(true, counter);
    start();
    EXPECT_EQ(first->sentSubscribeNumbers(keys.mac.mediaReceive), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(subscribeNumbers(), (std::vector<std::uint64_t>{2}));
}

TEST_F(MediaClientTest, RebuildsFramesAndCountsWireBytes) {
    make(true);
    start();
    MacSide mac(keys.mac);
    // Chunks carry up to 1100 record bytes, so 3090 splits into 1100, 1100 and 890. Each datagram
    // adds 40 bytes, an 8-byte chunk header and 32 of packet overhead, which gives 1140 and 930.
    const auto frame = frameWithRecordSize(3090);
    auto datagrams = mac.frame(frame);
    ASSERT_EQ(datagrams.size(), 3u);
    EXPECT_EQ(datagrams[0].size(), 1140u);
    EXPECT_EQ(datagrams[2].size(), 930u);

    deliver(datagrams[1]);
    deliver(datagrams[0]);
    deliver(datagrams[0]);
    deliver(datagrams[2]);
    deliver(datagrams[1]); // late: the frame is done
    auto frames = eventsOf<MediaClient::Frame>();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame, frame);
    EXPECT_EQ(frames[0].frameID, 0u);
    // Counts the repeated chunk but not the one that came after completion: 3 * 1140 + 930 = 4350.
    EXPECT_EQ(frames[0].wireBytes, 4350);
    EXPECT_EQ(events[0].first, mainQueue.get());
    EXPECT_EQ(client->statistics().trackedFrameIDs, 1u) << "the late chunk is counted until the next frame";

    auto next = mac.frame(frameWithRecordSize(50));
    deliver(next[0]);
    frames = eventsOf<MediaClient::Frame>();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].frameID, 1u);
    EXPECT_EQ(frames[1].wireBytes, 90);
    EXPECT_EQ(client->statistics().trackedFrameIDs, 0u);
}

TEST_F(MediaClientTest, DropsWhatDoesNotBelong) {
    make(true);
    start();
    MacSide mac(keys.mac);
    MacSide otherSession(keys.mac, 99);
    MacSide otherKey(KeyPair(50).mac);

    Bytes good = mac.audio(Bytes{1, 2, 3});
    Bytes truncated(good.begin(), good.begin() + 20);
    Bytes tampered = good;
    tampered[18] ^= 1;
    // The other session's audio and the subscribe open with the right key and count as foreign.
    // The wrong key, the cut datagram, the changed ciphertext and the three stray bytes fail to
    // open.
    const Bytes rows[] = {
        otherSession.audio(Bytes{1}), otherKey.audio(Bytes{1}), truncated, tampered, Bytes(3, 0x52),
        subscribe(session, 0, keys.mac.mediaSend), // a subscribe sealed the Mac's way still is no media
    };
    for (const auto& d : rows) deliver(d);
    EXPECT_TRUE(events.empty());
    const auto stats = client->statistics();
    EXPECT_EQ(stats.unopened, 4u);
    EXPECT_EQ(stats.foreign, 2u);

    // A malformed record in an authentic chunk is dropped too.
    Bytes badRecord = MediaPacket::seal(Bytes{0, 0, 0, 5, 0, 0, 0, 1, 0x00, 0x01, 0x00, 0x05},
                                        {MediaPacketType::video, session, 1000}, keys.mac.mediaSend);
    // The chunk header says frame 5, chunk 0 of 1, so this datagram completes the frame at once
    // and its record gets parsed.
    deliver(badRecord);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(client->statistics().malformedFrames, 1u);
}

TEST_F(MediaClientTest, AudioRoutingAndDuplicates) {
    MacSide mac(keys.mac);
    const Bytes first = mac.audio(Bytes{1});
    const Bytes second = mac.audio(Bytes{2});
    struct Case {
        const char* what;
        bool audioQueueSet;
        const Queue* expectedAudioQueue;
    };
    // Both rows replay the same sealed datagrams. Each new client keeps its own record of the
    // numbers seen, so the second row is not all duplicates. Arrival order is kept: number 1 comes
    // out before 0.
    for (auto c : {Case{"own audio queue", true, audioQueue.get()}, Case{"callback queue", false, mainQueue.get()}}) {
        SCOPED_TRACE(c.what);
        events.clear();
        make(true);
        start(c.audioQueueSet ? audioQueue : nullptr);
        deliver(second);
        deliver(first);
        deliver(second);
        deliver(mac.frame(frameWithRecordSize(10))[0]);
        auto audio = eventsOf<MediaClient::Audio>();
        ASSERT_EQ(audio.size(), 2u) << "a repeated audio datagram plays once";
        EXPECT_EQ(audio[0].packet, Bytes{2});
        EXPECT_EQ(audio[0].seq, 1u);
        EXPECT_EQ(audio[1].seq, 0u);
        EXPECT_EQ(client->statistics().duplicateAudio, 1u);
        for (const auto& [queue, e] : events) {
            EXPECT_EQ(queue, std::holds_alternative<MediaClient::Audio>(e) ? c.expectedAudioQueue : mainQueue.get());
        }
    }
}

TEST_F(MediaClientTest, NothingAfterStop) {
    make(true);
    start();
    MacSide mac(keys.mac);
    auto datagrams = mac.frame(frameWithRecordSize(10));
    client->stop();
    clientQueue->post([this, datagrams] { transport->deliver(datagrams[0]); });
    clock.advance(5s);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(transport->cancelled);
    EXPECT_EQ(subscribeNumbers().size(), 1u);
    client->start(mainQueue, nullptr, [this](MediaClient::Event e) { events.emplace_back(nullptr, std::move(e)); });
    clock.advance(2s);
    EXPECT_EQ(subscribeNumbers().size(), 1u) << "a stopped client stays stopped";
}

TEST_F(MediaClientTest, FrameByteCountsStayBounded) {
    make(true);
    start();
    // Builds chunk 0 of 2, so no frame ever completes and an entry can leave only by being pushed
    // out.
    auto chunkOf = [&](std::uint32_t frameID) {
        Bytes chunk(8);
        VideoPacketizer::writeChunkHeader(chunk.data(), frameID, 0, 2);
        return MediaPacket::seal(chunk, {MediaPacketType::video, session, 5000 + frameID}, keys.mac.mediaSend);
    };
    for (std::uint32_t id = 84; id <= 99; ++id) deliver(chunkOf(id));
    EXPECT_EQ(client->statistics().trackedFrameIDs, 16u);
    EXPECT_EQ(client->statistics().pendingFrames, 8u);
    deliver(chunkOf(100));
    EXPECT_EQ(client->statistics().trackedFrameIDs, 16u) << "frame 84 and older go";
    for (std::uint32_t id = 101; id < 400; ++id) deliver(chunkOf(id));
    EXPECT_LE(client->statistics().trackedFrameIDs, 17u);
    EXPECT_EQ(client->statistics().pendingFrames, 8u);
}
