#pragma once

#include "Ombrel/media/EncodedVideoFrame.hpp"
#include "Ombrel/runtime/Clock.hpp"
#include "Velvane/platform/VideoEncoder.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velvane {

// Keeps one encoding session fed: holds the last captured image so a keyframe can be made on
// demand, stamps every submission with a strictly rising time, and decides when a keyframe is due.
// Used on the streamer's queue only; frames go to `onFrame` in the call that encoded them.
class HEVCEncoder {
public:
    using FrameHandler = std::function<void(const ombrel::EncodedVideoFrame&)>;

    // Keyframes come at least this often while frames flow, whatever the frame rate.
    static constexpr ombrel::Duration maxKeyframeInterval = std::chrono::seconds(30);

    HEVCEncoder(std::unique_ptr<VideoEncoder> encoder, const ombrel::Clock& clock, FrameHandler onFrame);

    void setLastImage(VideoImage image) { lastImage_ = std::move(image); }
    // The next submission is to be a keyframe; the request stays armed until one comes out.
    void requestKeyframe() { forceKeyframe_ = true; }
    // Submits the last image. Does nothing before the first image, keeping a pending keyframe request.
    void encode();

    bool isKeyframePending() const { return forceKeyframe_; }
    // Microseconds of the clock; 0 before the first submission.
    std::int64_t lastTimestamp() const { return lastTimestamp_; }
    const VideoEncoder& session() const { return *encoder_; }

private:
    std::unique_ptr<VideoEncoder> encoder_;
    const ombrel::Clock& clock_;
    FrameHandler onFrame_;
    bool forceKeyframe_ = true;
    std::optional<VideoImage> lastImage_;
    std::int64_t lastTimestamp_ = 0;
    std::optional<ombrel::TimePoint> lastKeyframeAt_;
};

} // namespace velvane
