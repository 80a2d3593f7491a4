/*
 * Runs the audio streamer against a fake capture and a simulated clock, from captured sound to the
 * encrypted datagrams a phone would receive. A test starts a streamer, lets the queues run, has
 * the fake capture succeed or fail, and runs the queues again before looking at the results. Start
 * results arrive on the main queue and later errors on the streamer's queue, and the fixture's
 * callbacks check both. The real encoder and packet code are used, so the first test can decode
 * what was sent and measure the tone.
 */
#include "Velvane/capture/AudioStreamer.hpp"
#include "Velvane/capture/DesktopAudioStreamerFactory.hpp"

#include "Ombrel/audio/AACDecoder.hpp"
#include "Ombrel/media/MediaPacket.hpp"
#include "support/FakeAudioCapture.hpp"
#include "support/SimulatedClock.hpp"
#include "support/Tone.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace velvane;
using namespace velvane::testing;
using namespace std::chrono_literals;
using ombrel::Bytes;
using ombrel::PCMBuffer;
using ombrel::PCMFormat;

namespace {

// Fills a whole key with one byte, so that keys made from different numbers are sure to differ and
// a mix-up between them shows.
ombrel::SessionKey keyOf(std::uint8_t fill) {
    std::array<std::uint8_t, ombrel::SessionKey::size> bytes;
    bytes.fill(fill);
    return ombrel::SessionKey(bytes);
}

// The phone's end of the media path, as far as these tests need it: every datagram sent.
class RecordingFlow final : public ombrel::MediaFlow {
public:
    // Flattens the batches into one list and notes each batch's size separately, so a test can
    // check both the packets and how they were grouped.
    void send(std::span<const Bytes> batch) override {
        datagrams.insert(datagrams.end(), batch.begin(), batch.end());
        batchSizes.push_back(batch.size());
    }
    void cancel() override { cancelled = true; }
    bool isCancelled() const override { return cancelled; }

    std::vector<Bytes> datagrams;
    std::vector<std::size_t> batchSizes;
    bool cancelled = false;
};

const PCMFormat stereo = *PCMFormat::make(48'000, 2);

using StartResult = AudioStreaming::StartResult;

class AudioStreamerTest : public ::testing::Test {
protected:
    // The error callback refers to the fixture, so the streamer must not report anything once the
    // fixture is gone.
    std::shared_ptr<AudioStreamer> makeStreamer() {
        auto streamer = std::make_shared<AudioStreamer>(
            sender, FakeAudioCapture::maker(capture), streamerQueue, mainQueue, [this](std::string text) {
                EXPECT_TRUE(streamerQueue->isCurrent()) << "errors are reported on the streamer's queue";
                errors.push_back(std::move(text));
            });
        return streamer;
    }
    void start(AudioStreamer& streamer) {
        streamer.start([this](StartResult result) {
            EXPECT_TRUE(mainQueue->isCurrent());
            results.push_back(std::move(result));
        });
    }
    // A streamer whose capture runs.
    std::shared_ptr<AudioStreamer> running() {
        // The queues run twice because there are two waits: first for the streamer to make its
        // capture, then for the capture's success to reach the main queue. The count of one result
        // means that a test calling this a second time has to clear the results first.
        auto streamer = makeStreamer();
        start(*streamer);
        clock.runUntilIdle();
        capture->succeed();
        clock.runUntilIdle();
        EXPECT_EQ(results.size(), 1u);
        return streamer;
    }
    std::optional<StreamStartFailure> failureOf(std::size_t i) const {
        // A missing result and a successful start both give an empty value, so comparing with an
        // expected failure fails cleanly instead of throwing.
        if (i >= results.size() || !std::holds_alternative<StreamStartFailure>(results[i])) return std::nullopt;
        return std::get<StreamStartFailure>(results[i]);
    }

    // Members are built in the order they are declared: the queues need the clock and the sender
    // needs the keys, so these must stay above them.
    ombrel::SimulatedClock clock;
    ombrel::QueuePtr streamerQueue = clock.makeQueue("AudioStreamer");
    ombrel::QueuePtr mainQueue = clock.makeQueue("main");
    ombrel::SessionKeys keys{keyOf(1), keyOf(2), keyOf(3), keyOf(4)};
    std::shared_ptr<ombrel::MediaSender> sender = std::make_shared<ombrel::MediaSender>(0x5EED, keys);
    std::shared_ptr<RecordingFlow> flow = std::make_shared<RecordingFlow>();
    std::shared_ptr<FakeAudioCapture::Log> capture = std::make_shared<FakeAudioCapture::Log>();
    std::vector<StartResult> results;
    std::vector<std::string> errors;
};

} // namespace

TEST_F(AudioStreamerTest, SendsTheCapturedSoundAsAACPacketsThePhoneCanPlay) {
    // The flow is attached before the streamer runs so that the first packets are recorded too.
    sender->attach(flow);
    auto streamer = running();
    ASSERT_TRUE(std::holds_alternative<ombrel::AudioStreamFormat>(results[0]));
    const auto format = std::get<ombrel::AudioStreamFormat>(results[0]);
    EXPECT_EQ(format.sampleRate, 48'000);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.framesPerPacket, 512);
    EXPECT_EQ(capture->format, stereo) << "recorded as the encoder takes it";
    EXPECT_EQ(capture->blockFrames, 1024u) << "handed over two packets at a time";

    // One second in blocks as the capture hands it over, then a part-block (as a capture may hand
    // over when it ends); a block in another layout is dropped.
    for (std::uint32_t first = 0; first < 48'000; first += 1024) {
        // 48,000 is not a multiple of 1,024: after 46 full blocks, the last one starts at frame
        // 47,104 and holds 896 frames.
        capture->deliver(sine(stereo, first, std::min(1024u, 48'000 - first), 1000, 0.5f));
        capture->deliver(sine(*PCMFormat::make(44'100, 2), 0, 441, 1000, 0.5f));
    }
    clock.runUntilIdle();
    // 48,000 / 512 rounds down to 93 packets, which take 47,616 frames; the remaining 384 do not
    // fill a packet. Sound accepted from the 44.1 kHz blocks would raise this count.
    ASSERT_EQ(flow->datagrams.size(), 48'000u / 512) << "one datagram per whole packet, the rest waits";
    EXPECT_EQ(flow->batchSizes[0], 2u) << "a block's packets leave in one batch";

    ombrel::AACDecoder decoder(format);
    std::vector<float> left;
    for (const auto& datagram : flow->datagrams) {
        // Opened with the same key set that the sender was given, as the receiving end would do.
        auto opened = ombrel::MediaPacket::open(datagram, keys.mediaSend);
        EXPECT_EQ(opened.header.type, ombrel::MediaPacketType::audio);
        auto pcm = decoder.decode(opened.payload);
        ASSERT_TRUE(pcm);
        auto channel = pcm->floatChannel(0).first(pcm->frameLength());
        left.insert(left.end(), channel.begin(), channel.end());
    }
    // Past the codec's start-up, the tone comes back at its pitch and level.
    const auto tone = measureTone(std::span<const float>(left).subspan(4096), 48'000);
    EXPECT_NEAR(tone.hertz, 1000, 10);
    EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2), 0.03);
}

TEST_F(AudioStreamerTest, AStopBeforeTheCaptureRunsCancelsTheStartAndLeavesNoCapture) {
    enum class StopAt { beforeStart, withStart, whileCaptureStarts };
    // The three moments are before start is called, right after it with no queue run in between,
    // and after the queues have run but before the capture has answered.
    for (auto when : {StopAt::beforeStart, StopAt::withStart, StopAt::whileCaptureStarts}) {
        SCOPED_TRACE(int(when));
        // Each round counts from zero. The log is emptied in place rather than replaced, because
        // the capture maker was given this same object.
        results.clear();
        *capture = {};
        auto streamer = makeStreamer();
        if (when == StopAt::beforeStart) streamer->stop();
        start(*streamer);
        if (when == StopAt::withStart) streamer->stop();
        clock.runUntilIdle();
        if (when == StopAt::whileCaptureStarts) {
            streamer->stop();
            clock.runUntilIdle();
        }
        capture->succeed(); // too late: nothing may come of it
        clock.runUntilIdle();
        ASSERT_EQ(results.size(), 1u);
        // Being stopped counts as a result: the start callback still runs exactly once, with the
        // cancelled failure.
        EXPECT_EQ(failureOf(0), StreamStartFailure::cancelled());
        EXPECT_EQ(capture->made, capture->stopped) << "every capture made was stopped";
        // Only a stop that comes before start prevents a capture from being made; in the other two
        // cases one is made and has to be stopped again.
        EXPECT_EQ(capture->made, when == StopAt::beforeStart ? 0 : 1);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(AudioStreamerTest, AFailedStartReportsTheCapturesReasonOnce) {
    sender->attach(flow);
    auto streamer = makeStreamer();
    start(*streamer);
    clock.runUntilIdle();
    // Taken before the failure, so that the callback can be called afterwards whatever the
    // streamer does with its capture.
    auto samples = capture->handlers.samples; // the capture's thread may still hold it
    capture->fail("The sound server couldn't be reached.");
    clock.runUntilIdle();
    // 4,096 frames would fill eight packets, so an empty list of datagrams means that the sound
    // was dropped and not merely waiting for more.
    samples(sine(stereo, 0, 4096, 440, 0.5f));
    clock.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(failureOf(0), StreamStartFailure::failed("The sound server couldn't be reached."));
    EXPECT_EQ(capture->stopped, 1);
    EXPECT_TRUE(flow->datagrams.empty()) << "a failed streamer sends nothing";
    // Stopping after a failure must not add a cancelled result to the failure already given.
    streamer->stop();
    clock.runUntilIdle();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(errors.empty()) << "a failed start is not also a capture error";
}

TEST_F(AudioStreamerTest, ACaptureThatEndsByItselfIsReportedOnceAndNeverAfterStop) {
    sender->attach(flow);
    auto streamer = running();
    auto stopped = capture->handlers.stopped; // the capture's thread may still hold it
    // Both calls come before the queues run, so the second arrives while the first may still be
    // waiting; only one error may come out.
    stopped("The sound capture stopped.");
    stopped("The sound capture stopped.");
    clock.runUntilIdle();
    EXPECT_EQ(errors, std::vector<std::string>{"The sound capture stopped."});
    EXPECT_EQ(capture->stopped, 1) << "the ended capture is released";
    streamer->stop();
    clock.runUntilIdle();
    EXPECT_EQ(errors.size(), 1u);

    // Stopped first, then the capture fails: nothing is reported.
    *capture = {};
    // The helper expects exactly one result, and the one from the first streamer is still in the
    // list.
    results.clear();
    auto second = running();
    // The second streamer has installed its own callbacks, so the copy taken from the first must
    // be replaced.
    stopped = capture->handlers.stopped;
    auto samples = capture->handlers.samples;
    second->stop();
    stopped("The sound capture stopped.");
    samples(sine(stereo, 0, 4096, 440, 0.5f));
    clock.runUntilIdle();
    // The single error is the one from the first half of the test; the second streamer has added
    // none.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(flow->datagrams.empty()) << "samples that arrive after stop are dropped";
}

TEST_F(AudioStreamerTest, TheFactoryGivesEachStreamerItsOwnQueueAndCapture) {
    DesktopAudioStreamerFactory factory(clock, FakeAudioCapture::maker(capture));
    auto first = factory.makeAudioStreamer(sender, mainQueue, nullptr);
    auto second = factory.makeAudioStreamer(sender, mainQueue, nullptr);
    // The factory returns the interface, which has to be cast to reach the queue.
    auto* a = dynamic_cast<AudioStreamer*>(first.get());
    auto* b = dynamic_cast<AudioStreamer*>(second.get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->queue()->label(), "AudioStreamer");
    // Both queues may carry the same label, so it is the queue pointers that show they are
    // separate.
    EXPECT_NE(a->queue(), b->queue());

    first->start([this](StartResult result) { results.push_back(std::move(result)); });
    clock.runUntilIdle();
    EXPECT_EQ(capture->made, 1);
    // This has to release the last owner: if the factory or a waiting task kept the streamer
    // alive, the capture would go on. The pointer a must not be used after this.
    first.reset(); // dropped without stop: the capture goes with it
    clock.runUntilIdle();
    EXPECT_EQ(capture->stopped, 1);
}
