// The screen streamer on real pool queues, with a fake screen and encoder: stops and keyframe
// requests from other threads race the start and the frames.

#include "Velvane/capture/ScreenStreamer.hpp"

#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/CaptureFakes.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace velvane;
using namespace velvane::testing;

namespace {

// Each of the 50 rounds races a fresh streamer's start against 20 keyframe requests and one stop,
// waits for the start's outcome and for the streamer's queue to drain, then inspects the fake
// captures and the frame count.
TEST(ScreenStreamerConcurrency, StopsAndRequestsFromOtherThreadsNeverLeaveACaptureRunning) {
    ombrel::ThreadPool pool(4);
    for (int round = 0; round < 50; ++round) {
        auto capture = std::make_shared<FakeScreenCaptureSource>();
        auto encoders = std::make_shared<FakeVideoEncoderFactory>();
        std::atomic<int> frames{0};
        auto queue = pool.makeQueue("ScreenStreamer");
        auto streamer = std::make_shared<ScreenStreamer>(
            [&](const ombrel::EncodedVideoFrame&) { ++frames; }, ombrel::VideoRequest{1280, 60, 8'000'000}, 1, queue,
            pool.makeQueue("main"), [](std::string) {},
            ScreenStreamer::Platform{capture, encoders, [](std::uint32_t) {
                                         return std::optional(DisplayGeometry{1, 0, 0, 1920, 1080});
                                     }});
        // The start must report exactly once: a second set_value would throw, and no report at all
        // would leave the get() below blocked for good.
        std::promise<std::optional<StreamStartFailure>> outcome;
        streamer->start([&](std::optional<StreamStartFailure> result) { outcome.set_value(result); });
        std::thread requester([&] {
            for (int i = 0; i < 20; ++i) streamer->requestKeyframe();
        });
        std::thread stopper([&] {
            // Odd rounds yield first, which tends to let the stop land later among the requests
            // and the start's own work.
            if (round % 2) std::this_thread::yield();
            streamer->stop();
        });
        requester.join();
        stopper.join();
        const auto result = outcome.get_future().get();
        // The queue is serial, so once this marker runs, whatever was posted to it earlier has
        // finished and the captures' state can be read.
        std::promise<void> drained;
        queue->post([&] { drained.set_value(); });
        drained.get_future().wait();

        // Cancelled, or started and then stopped: either way no capture is left running.
        if (result) {
            EXPECT_TRUE(result->isCancelled());
        }
        for (const auto& state : capture->captures) EXPECT_TRUE(state->stopped || !state->started);
        // With the stream stopped, one more keyframe request must add no frame; the second marker
        // gives any work it posts to the queue time to run before the counts are compared.
        const int sent = frames;
        streamer->requestKeyframe();
        std::promise<void> after;
        queue->post([&] { after.set_value(); });
        after.get_future().wait();
        EXPECT_EQ(frames, sent);
    }
    pool.stop();
}

} // namespace
