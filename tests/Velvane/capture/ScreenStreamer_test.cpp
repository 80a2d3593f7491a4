// The screen streamer's logic in virtual time, over a numbered fake screen and a recording encoder.

#include "Velvane/capture/ScreenStreamer.hpp"

#include "support/CaptureFakes.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using namespace velvane::testing;
using namespace std::chrono_literals;
using ombrel::EncodedVideoFrame;

namespace {

// Holds the simulated clock, the fakes and everything the streamer reports. Tests drive it by
// changing the fake screen and moving the clock, then read the encoder's submissions for what was
// asked of it and the frames for what came out. The two lists can differ in length, because the
// encoder may be told to produce nothing.
class ScreenStreamerTest : public ::testing::Test {
protected:
    std::shared_ptr<ScreenStreamer> make(ombrel::VideoRequest request = {1280, 10, 8'000'000},
                                         std::uint32_t displayID = 7) {
        // The streamer gets the capture and encoder fakes as they stand at this call, so a test
        // that swaps them has to do so first. The display is read from the fixture only when the
        // streamer looks it up.
        ScreenStreamer::Platform platform{capture, encoders, [this](std::uint32_t id) -> std::optional<DisplayGeometry> {
                                              lookedUp.push_back(id);
                                              return display;
                                          }};
        return std::make_shared<ScreenStreamer>([this](const EncodedVideoFrame& frame) { frames.push_back(frame); },
                                                request, displayID, clock.makeQueue("ScreenStreamer"), main,
                                                [this](std::string text) { errors.push_back(std::move(text)); },
                                                platform);
    }

    std::optional<StreamStartFailure> start(ScreenStreamer& streamer) {
        // Two levels of optional keep three cases apart: the outer one is empty until the callback
        // has run, and the inner one is empty when the start succeeded.
        std::optional<std::optional<StreamStartFailure>> outcome;
        // The callback writes to a local variable, so it has to run before this function returns;
        // running the queues right after the call sees to that.
        streamer.start([&](std::optional<StreamStartFailure> result) { outcome = result; });
        clock.runUntilIdle();
        EXPECT_TRUE(outcome.has_value());
        // An unanswered start is turned into a failure, as an empty value would look like success.
        return outcome.value_or(StreamStartFailure::failed("no outcome"));
    }

    // Pictures numbered from 1 show the screen changing.
    void changeTo(std::uint8_t picture) {
        // The number is set before the change is announced, so that a picture taken because of the
        // change already carries it.
        capture->last()->picture = picture;
        capture->change();
    }

    ombrel::SimulatedClock clock;
    ombrel::QueuePtr main = clock.makeQueue("main");
    std::shared_ptr<FakeScreenCaptureSource> capture = std::make_shared<FakeScreenCaptureSource>();
    std::shared_ptr<FakeVideoEncoderFactory> encoders = std::make_shared<FakeVideoEncoderFactory>();
    // The display lies to the right of another one, with its left edge at 1920, so a capture that
    // ignored the position would ask for the wrong area.
    std::optional<DisplayGeometry> display = DisplayGeometry{7, 1920, 0, 1920, 1080};
    std::vector<std::uint32_t> lookedUp;
    std::vector<EncodedVideoFrame> frames;
    std::vector<std::string> errors;
};

TEST(ScreenStreamerSize, LongerSideAtMostMaxDimensionEvenNeverEnlarged) {
    struct Case {
        std::uint32_t width, height;
        std::int64_t maxDimension;
        int expectedWidth, expectedHeight;
    };
    // Odd results are rounded down to even, not to the nearest: 2234 * 1920 / 3456 is about 1241.1
    // and becomes 1240. The limit itself is evened too, 1279 to 1278. A screen within the limit
    // keeps its scale but still loses an odd pixel, as 1921 x 1081 shows.
    const Case cases[] = {
        {3456, 2234, 1920, 1920, 1240}, {3024, 1964, 1920, 1920, 1246}, {1920, 1080, 1279, 1278, 718},
        {2560, 1440, 6144, 2560, 1440}, {2234, 3456, 1000, 646, 1000},  {1921, 1081, 6144, 1920, 1080},
        {1920, 1080, 1920, 1920, 1080},
    };
    for (const auto& c : cases) {
        auto size = ScreenStreamer::captureSize(c.width, c.height, c.maxDimension);
        ASSERT_TRUE(size) << c.width << "x" << c.height;
        EXPECT_EQ(*size, std::pair(c.expectedWidth, c.expectedHeight)) << c.width << "x" << c.height << " at "
                                                                       << c.maxDimension;
    }
    // An empty display has no usable size, so there is no result rather than a size of zero.
    EXPECT_FALSE(ScreenStreamer::captureSize(0, 0, 1280));
}

TEST_F(ScreenStreamerTest, StartOpensTheChosenDisplayAndSendsAKeyframeAtOnce) {
    auto streamer = make({1280, 30, 8'000'000});
    EXPECT_EQ(start(*streamer), std::nullopt);

    EXPECT_EQ(lookedUp, std::vector<std::uint32_t>{7});
    ASSERT_EQ(capture->captures.size(), 1u);
    EXPECT_EQ(capture->last()->request.area, *display);
    EXPECT_EQ(capture->last()->request.width, 1280);
    // 1920 x 1080 scaled to a longer side of 1280 gives 1080 * 1280 / 1920 = 720.
    EXPECT_EQ(capture->last()->request.height, 720);
    EXPECT_TRUE(capture->last()->request.showsCursor);
    EXPECT_TRUE(capture->last()->started);
    ASSERT_EQ(encoders->made.size(), 1u);
    EXPECT_EQ(encoders->made[0], (VideoEncoderSettings{1280, 720, 30, 8'000'000, 1'500'000}));

    // No change was announced, so this frame comes from the start itself: the phone has a picture
    // even if the screen stays still.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].isKeyframe);
    EXPECT_EQ(frames[0].parameterSets.size(), 3u);
}

TEST_F(ScreenStreamerTest, StartFailuresCarryTheirTexts) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    const Case cases[] = {
        {"no display", [this] { display.reset(); }, "The display to stream wasn't found."},
        {"encoder", [this] { encoders->failStatus = -12; }, "The video encoder couldn't start (error -12)."},
        {"capture", [this] { capture->openError = "no screen"; }, "no screen"},
        {"no encoder at all", [this] { encoders = nullptr; }, "The video encoder couldn't start (error -1)."},
    };
    for (const auto& c : cases) {
        // Each case breaks one thing, so all three are restored first; otherwise a later case
        // would fail for an earlier one's reason.
        display = DisplayGeometry{7, 0, 0, 1920, 1080};
        encoders = std::make_shared<FakeVideoEncoderFactory>();
        capture->openError.reset();
        // Has to come before the streamer is made, which is when the encoder factory is handed
        // over.
        c.arrange();
        auto streamer = make();
        EXPECT_EQ(start(*streamer), StreamStartFailure::failed(c.text)) << c.name;
    }
    // A failed start is told only through its own callback, not through the error callback as
    // well.
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(ScreenStreamerTest, StopBeforeOrDuringStartEndsItCancelled) {
    auto early = make();
    early->stop();
    EXPECT_EQ(start(*early), StreamStartFailure::cancelled());
    EXPECT_TRUE(capture->captures.empty());

    // A stop that comes while the capture is being set up, from another thread.
    auto during = make();
    // The hook runs while the capture is being opened, so the capture exists but has not been
    // started when the stop arrives.
    capture->onOpen = [&] { during->stop(); };
    EXPECT_EQ(start(*during), StreamStartFailure::cancelled());
    ASSERT_EQ(capture->captures.size(), 1u);
    // The streamer has to look for a stop again after opening; without that, the capture would
    // start with nobody left to stop it.
    EXPECT_FALSE(capture->last()->started);
    EXPECT_TRUE(frames.empty());

    // A stop after a successful start stops the capture; a second stop changes nothing.
    capture->onOpen = nullptr;
    // The hook was cleared just before, since it would otherwise run again when this streamer
    // opens its capture.
    auto running = make();
    EXPECT_EQ(start(*running), std::nullopt);
    running->stop();
    running->stop();
    clock.runUntilIdle();
    EXPECT_TRUE(capture->last()->stopped);
    running->requestKeyframe();
    clock.runAll();
    // The one frame is the keyframe from this streamer's start; the request made after the stop
    // adds nothing.
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(ScreenStreamerTest, ChangesAreTakenNoMoreOftenThanTheFrameRate) {
    auto streamer = make({1280, 10, 8'000'000}); // one picture per 100 ms at most
    start(*streamer);
    const auto t0 = clock.now();
    ASSERT_EQ(encoders->submissions.size(), 1u);

    // Three changes within the interval make one picture at its end: the newest screen.
    clock.advance(20ms);
    changeTo(2);
    clock.advance(20ms);
    changeTo(3);
    clock.advance(20ms);
    changeTo(4);
    // The three steps of 20 ms and these 39 ms make 99 ms, one short of the interval, so nothing
    // may have been sent yet.
    clock.advance(39ms);
    EXPECT_EQ(encoders->submissions.size(), 1u);
    clock.advance(1ms);
    ASSERT_EQ(encoders->submissions.size(), 2u);
    // Pictures 2 and 3 are skipped, not queued: the screen is read when the interval ends, not
    // when a change is announced.
    EXPECT_EQ(encoders->submissions[1].picture, 4);
    EXPECT_EQ(clock.now() - t0, 100ms);

    // A change long after the last picture is taken at once.
    clock.advance(500ms);
    changeTo(5);
    // The clock does not move here, so the picture is taken without any further wait.
    clock.runUntilIdle();
    ASSERT_EQ(encoders->submissions.size(), 3u);
    EXPECT_EQ(encoders->submissions[2].picture, 5);

    // A still screen makes nothing more.
    clock.advance(60s);
    EXPECT_EQ(encoders->submissions.size(), 3u);
    // One grab for the start, one for the three merged changes and one for the last change.
    EXPECT_EQ(capture->last()->grabs, 3);
}

TEST_F(ScreenStreamerTest, KeyframeRequestReencodesTheLastPictureWithALaterTimestamp) {
    auto streamer = make();
    start(*streamer);
    clock.advance(1s);
    changeTo(2);
    clock.runUntilIdle();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[1].isKeyframe);

    // The clock stands still from the last picture through both requests, so the timestamps cannot
    // come from the time alone.
    streamer->requestKeyframe();
    streamer->requestKeyframe(); // within the same tick
    clock.runUntilIdle();
    ASSERT_EQ(encoders->submissions.size(), 4u);
    EXPECT_TRUE(encoders->submissions[2].forced);
    EXPECT_EQ(encoders->submissions[2].picture, 2);
    EXPECT_GT(encoders->submissions[2].timestamp, encoders->submissions[1].timestamp);
    // When the clock gives no later value, the timestamp moves on by one unit, which keeps the
    // order strict even for two frames in the same instant.
    EXPECT_EQ(encoders->submissions[3].timestamp, encoders->submissions[2].timestamp + 1);
    EXPECT_TRUE(frames[2].isKeyframe);
    // The two grabs are the start and the change. Requests reuse the last picture, so they work on
    // a screen that is not changing.
    EXPECT_EQ(capture->last()->grabs, 2); // no new picture was taken
}

TEST_F(ScreenStreamerTest, ForcedKeyframeStaysArmedUntilOneComesOut) {
    auto streamer = make();
    // The first picture cannot be taken: the request waits for the first one that can.
    capture->onOpen = nullptr;
    start(*streamer);
    ASSERT_TRUE(encoders->submissions.size() == 1u);
    // With grabs failing, a request can only be met from the picture already held.
    capture->last()->failGrabs = true;
    streamer->requestKeyframe();
    clock.runUntilIdle();

    // The encoder loses the forced keyframe twice (nothing, then a delta frame): it is asked again.
    encoders->scripted = {FakeVideoEncoderFactory::Output::nothing, FakeVideoEncoderFactory::Output::delta};
    capture->last()->failGrabs = false;
    streamer->requestKeyframe();
    clock.advance(1s);
    changeTo(2);
    clock.advance(1s);
    changeTo(3);
    clock.advance(1s);
    // The five are the start, the first request, the second request that yields nothing, picture 2
    // that comes out as a delta frame, and picture 3.
    ASSERT_EQ(encoders->submissions.size(), 5u);
    EXPECT_TRUE(encoders->submissions[2].forced);
    EXPECT_TRUE(encoders->submissions[3].forced);
    // The demand is dropped only when a keyframe comes out, not when one is asked for, so it
    // outlasts both lost attempts.
    EXPECT_TRUE(encoders->submissions[4].forced);
    EXPECT_TRUE(frames.back().isKeyframe);
    // The fake encoder puts the picture's number in the last byte, which shows that the keyframe
    // holds the newest screen.
    EXPECT_EQ(frames.back().sampleData.back(), 3);

    changeTo(4);
    clock.advance(1s);
    // The keyframe has met the request, so the next picture is an ordinary one.
    EXPECT_FALSE(encoders->submissions.back().forced);
}

TEST_F(ScreenStreamerTest, KeyframesComeByTimeNotByFrameCount) {
    auto streamer = make({1280, 1, 8'000'000});
    // The start sends the first keyframe, from which the time to the next one is counted.
    start(*streamer);
    // One changed picture every 10 s: the fourth, 30 s after the keyframe, is a keyframe again.
    for (std::uint8_t i = 2; i <= 5; ++i) {
        clock.advance(10s);
        changeTo(i);
        clock.runUntilIdle();
    }
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_TRUE(frames[0].isKeyframe);
    EXPECT_FALSE(frames[1].isKeyframe);
    EXPECT_FALSE(frames[2].isKeyframe);
    // The frames come at 0, 10, 20, 30 and 40 s. The one at 30 s is a keyframe, and the count
    // starts again there, so the one at 40 s is not.
    EXPECT_TRUE(frames[3].isKeyframe);
    EXPECT_FALSE(frames[4].isKeyframe);
}

TEST_F(ScreenStreamerTest, CaptureErrorsReachTheOwnerUntilStopped) {
    auto streamer = make();
    start(*streamer);
    capture->fail("The connection to the display was lost.");
    clock.runUntilIdle();
    EXPECT_EQ(errors, std::vector<std::string>{"The connection to the display was lost."});
    // An error is only passed on: the streamer leaves the capture alone until the owner calls
    // stop.
    EXPECT_FALSE(capture->last()->stopped);

    // Keeps the capture's state at hand so that its error callback can still be called after the
    // stop.
    auto state = capture->last();
    streamer->stop();
    clock.runUntilIdle();
    state->onError("late");
    EXPECT_EQ(errors.size(), 1u);
}

} // namespace
