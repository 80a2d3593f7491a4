#include "Velvane/capture/HEVCEncoder.hpp"

namespace velvane {

HEVCEncoder::HEVCEncoder(std::unique_ptr<VideoEncoder> encoder, const ombrel::Clock& clock, FrameHandler onFrame)
    : encoder_(std::move(encoder)), clock_(clock), onFrame_(std::move(onFrame)) {}

void HEVCEncoder::encode() {
    if (!encoder_ || !lastImage_) return;
    const auto now = clock_.now();
    auto timestamp = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    if (timestamp <= lastTimestamp_) timestamp = lastTimestamp_ + 1;
    lastTimestamp_ = timestamp;

    // Time, not a frame count, bounds the distance between keyframes: the frame rate follows the
    // screen's changes and may drop to nothing.
    const bool keyframeDue = !lastKeyframeAt_ || now - *lastKeyframeAt_ >= maxKeyframeInterval;
    auto frame = encoder_->encode(*lastImage_, timestamp, forceKeyframe_ || keyframeDue);
    if (!frame) return;
    if (frame->isKeyframe) {
        // A forced keyframe that got lost (a failed or non-key output) is asked for again with the
        // next submission, so a phone waiting for one is never left without.
        forceKeyframe_ = false;
        lastKeyframeAt_ = now;
    }
    onFrame_(*frame);
}

} // namespace velvane
