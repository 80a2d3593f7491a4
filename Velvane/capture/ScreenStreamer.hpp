#pragma once

#include "Ombrel/media/EncodedVideoFrame.hpp"
#include "Ombrel/protocol/VideoRequest.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/capture/HEVCEncoder.hpp"
#include "Velvane/platform/DisplayGeometry.hpp"
#include "Velvane/platform/ScreenCapture.hpp"
#include "Velvane/platform/VideoEncoder.hpp"
#include "Velvane/services/ScreenStreaming.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velvane {

// Streams one display: takes a picture when the screen changed, no more often than the requested
// frame rate allows, and hands it to the HEVC encoder, whose frames go straight to the sink.
//
// All state lives on the streamer's own serial queue ("ScreenStreamer"): change reports, grabs and
// encoding run there; start, requestKeyframe and stop hop onto it. Only the stop flag is shared, so
// that a start overtaken by a stop ends as cancelled.
class ScreenStreamer final : public ScreenStreaming, public std::enable_shared_from_this<ScreenStreamer> {
public:
    using FrameSink = std::function<void(const ombrel::EncodedVideoFrame&)>;

    struct Platform {
        std::shared_ptr<ScreenCaptureSource> capture;
        std::shared_ptr<VideoEncoderFactory> encoders;
        DisplayGeometryLookup displays;
    };

    // `onError` reports a running capture that stopped by itself; it may be called on any thread.
    ScreenStreamer(FrameSink sink, ombrel::VideoRequest request, std::uint32_t displayID, ombrel::QueuePtr queue,
                   ombrel::QueuePtr completionQueue, std::function<void(std::string)> onError, Platform platform);
    ~ScreenStreamer() override;

    void start(std::function<void(std::optional<StreamStartFailure>)> done) override;
    void requestKeyframe() override;
    void stop() override;

    // The even output size for a display of the given pixel size: the longer side at most
    // `maxDimension`, never enlarged. None when the size cannot be expressed.
    static std::optional<std::pair<int, int>> captureSize(std::uint32_t pixelWidth, std::uint32_t pixelHeight,
                                                          std::int64_t maxDimension);
    // Bytes per second allowed for bursts: 1.5 times the average bit rate.
    static std::int64_t maxBytesPerSecond(std::int64_t bitrate) { return bitrate * 3 / 16; }

    const ombrel::QueuePtr& queue() const { return queue_; }

private:
    std::optional<StreamStartFailure> performStart();
    void screenChanged();
    void takeFrame();
    void tearDown();

    const FrameSink sink_;
    const ombrel::VideoRequest request_;
    const std::uint32_t displayID_;
    const ombrel::QueuePtr queue_;
    const ombrel::QueuePtr completionQueue_;
    const std::function<void(std::string)> onError_;
    const Platform platform_;
    std::atomic<bool> stopRequested_{false};

    // On the queue only.
    bool isStopped_ = false;
    std::unique_ptr<ScreenCapture> capture_;
    std::unique_ptr<HEVCEncoder> encoder_;
    std::optional<ombrel::TimePoint> lastGrabAt_;
    ombrel::Timer grabTimer_;
};

} // namespace velvane
