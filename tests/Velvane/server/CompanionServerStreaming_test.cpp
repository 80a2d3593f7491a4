/*
 * Checks how the server starts, replaces and ends a phone's video and audio streams, and what it
 * tells the phone about them. A start message makes the server create a fake streamer, which the
 * harness appends to screens->made or audio->made. The test then plays the part of the capture by
 * calling finishStart() or onError() on it. A newer streamer can take over before an older one has
 * answered, so several tests look at what a late answer may still change.
 */
#include "support/ServerHarness.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using ombrel::ControlMessage;
using namespace std::chrono_literals;

namespace {

// Members are initialised in the order they are declared, so h must stay above a, which is
// prepared from it. Call start() before send(): it builds the server and connects the phone, and
// it drops the sign-in messages so that later comparisons see only what the test caused.
struct OnePhone : ::testing::Test {
    ServerHarness h;
    ServerHarness::Phone& a = h.preparePhone("A");
    void start(bool screenCapture = true) {
        h.probe.screenCapture = screenCapture;
        h.buildAndStart();
        h.connectAndRun(a);
        a.takeMessages();
    }
    void send(ControlMessage m) {
        a.send(std::move(m));
        h.run();
    }
};

TEST_F(OnePhone, StartFailureTextsDependOnScreenCapturePermission) {
    struct Case {
        bool allowed;
        std::string videoText, audioText;
    };
    // Both streamers fail with the same text in both cases. With the permission that text reaches
    // the phone unchanged; without it the phone gets a hint instead, worded differently for video
    // and sound.
    const std::vector<Case> cases = {
        {true, "The display to stream wasn't found.", "The display to stream wasn't found."},
        {false, "Allow Screen Recording for Quorin on your Mac (System Settings → Privacy & Security).",
         "Allow Screen Recording for Quorin on your Mac to hear its sound."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowed);
        // Hides the fixture's harness on purpose, as each case needs its own server with its own
        // permission.
        ServerHarness h;
        h.probe.screenCapture = c.allowed;
        auto& phone = h.preparePhone("A");
        h.buildAndStart();
        h.connectAndRun(phone);
        phone.takeMessages();
        phone.send(ControlMessage::StartVideo{{1280, 30, 4'000'000}});
        phone.send(ControlMessage::StartAudio{});
        h.run();
        // Video fails before audio, which gives the order of the two messages compared below.
        h.screens->made.back()->finishStart(StreamStartFailure::failed("The display to stream wasn't found."));
        h.audio->made.back()->finishStart(StreamStartFailure::failed("The display to stream wasn't found."));
        h.run();
        EXPECT_EQ(phone.takeMessages(), (std::vector<ControlMessage>{ControlMessage::VideoError{c.videoText},
                                                                     ControlMessage::AudioError{c.audioText}}));
        const auto* client = h.client(phone);
        EXPECT_FALSE(client->isStreaming);
        EXPECT_FALSE(client->streamer);
        EXPECT_FALSE(client->audio);
        EXPECT_FALSE(client->isPlayingAudio);
        phone.send(ControlMessage::StartAudio{});
        h.run();
        // A start is ignored while sound is playing, so a second streamer also shows that the
        // failed one was dropped.
        EXPECT_EQ(h.audio->made.size(), 2u) << "a second startAudio tries again";
    }
}

TEST_F(OnePhone, ReplacedStreamerIsStoppedAndItsCancelledStartIsSilent) {
    start();
    send(ControlMessage::StartVideo{{1280, 30, 4'000'000}});
    send(ControlMessage::StartVideo{{800, 15, 1'000'000}});
    ASSERT_EQ(h.screens->made.size(), 2u);
    auto first = h.screens->made[0];
    auto second = h.screens->made[1];
    EXPECT_TRUE(first->stopped);
    // A cancelled start is the expected end of a replaced streamer, so the phone must not get an
    // error for it.
    first->finishStart(StreamStartFailure::cancelled());
    h.run();
    EXPECT_TRUE(a.takeMessages().empty());
    second->finishStart();
    h.run();
    EXPECT_EQ(h.client(a)->streamer, second);
    EXPECT_TRUE(h.client(a)->isStreaming);
    EXPECT_EQ(second->request, (ombrel::VideoRequest{800, 15, 1'000'000}));
}

TEST_F(OnePhone, StaleStartFailureSendsTheTextButKeepsTheNewStream) {
    start();
    send(ControlMessage::StartVideo{{1280, 30, 4'000'000}});
    // The callback is copied, so it can still be called after the streamer has been replaced, like
    // a failure that arrives too late.
    auto firstDone = h.screens->made[0]->done;
    send(ControlMessage::StartVideo{{1280, 30, 4'000'000}});
    firstDone(StreamStartFailure::failed("The video encoder couldn't start (error 5)."));
    h.run();
    EXPECT_EQ(a.takeMessages(),
              (std::vector<ControlMessage>{ControlMessage::VideoError{"The video encoder couldn't start (error 5)."}}));
    // Only the text of the old failure gets through; the second streamer stays in place and the
    // phone still counts as streaming.
    EXPECT_EQ(h.client(a)->streamer, h.screens->made[1]);
    EXPECT_TRUE(h.client(a)->isStreaming);
}

TEST_F(OnePhone, RunningCaptureErrorsAreRelayed) {
    start();
    send(ControlMessage::StartVideo{{1280, 30, 4'000'000}});
    h.screens->made.back()->finishStart();
    send(ControlMessage::StartAudio{});
    send(ControlMessage::StartAudio{}); // already playing: nothing
    ASSERT_EQ(h.audio->made.size(), 1u);
    h.audio->made.back()->finishStart(ombrel::AudioStreamFormat{48000, 2, 512, std::nullopt});
    h.run();
    EXPECT_EQ(a.takeMessages(),
              (std::vector<ControlMessage>{ControlMessage::AudioFormat{{48000, 2, 512, std::nullopt}}}));

    h.screens->made.back()->onError("The capture stopped.");
    h.run();
    EXPECT_TRUE(h.client(a)->isStreaming) << "video keeps its state after a running failure";

    // The audio failure of a streamer that was replaced meanwhile drops nothing.
    auto failed = h.audio->made.back();
    // The stop is needed in between, because a start while sound is playing makes no new streamer.
    send(ControlMessage::StopAudio{});
    send(ControlMessage::StartAudio{});
    auto current = h.audio->made.back();
    failed->onError("The sound capture stopped.");
    h.run();
    EXPECT_EQ(h.client(a)->audio, current);
    // Its own failure drops and stops it.
    current->onError("The sound capture stopped.");
    h.run();
    EXPECT_FALSE(h.client(a)->audio);
    EXPECT_FALSE(h.client(a)->isPlayingAudio);
    EXPECT_TRUE(current->stopped);
    auto messages = a.takeMessages();
    // Three errors are expected, two of them for sound: the replaced streamer's text is still
    // sent, although its failure changes no state.
    EXPECT_EQ(messages, (std::vector<ControlMessage>{ControlMessage::VideoError{"The capture stopped."},
                                                     ControlMessage::AudioError{"The sound capture stopped."},
                                                     ControlMessage::AudioError{"The sound capture stopped."}}));
}

TEST_F(OnePhone, KeyframesOnRequestAndOnMediaSubscription) {
    start();
    send(ControlMessage::RequestKeyframe{}); // no streamer: nothing
    send(ControlMessage::StartVideo{{1280, 30, 4'000'000}});
    send(ControlMessage::RequestKeyframe{});
    // Two requests were sent, but the first came before there was a streamer and is not made up
    // for later, so the count is 1.
    EXPECT_EQ(h.screens->made.back()->keyframes, 1);
}

TEST_F(OnePhone, TearDownStopsStreams) {
    start();
    send(ControlMessage::StartVideo{{1280, 30, 4'000'000}});
    send(ControlMessage::StartAudio{});
    a.connection->close();
    h.run();
    // Neither start was ever finished, so closing has to stop streamers that are still starting
    // too.
    EXPECT_TRUE(h.screens->made.back()->stopped);
    EXPECT_TRUE(h.audio->made.back()->stopped);
}

} // namespace
