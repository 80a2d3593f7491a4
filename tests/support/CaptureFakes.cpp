/*
 * Stands in for screen capture and video encoding so that tests can drive both by hand. Each
 * opened capture shares a State with its source, through which change and fail post the callbacks
 * given to start onto the capture's queue. One luma byte serves as the picture's mark: grab writes
 * it, and the encoder logs it and puts it into the frame.
 */
#include "support/CaptureFakes.hpp"

namespace velvane::testing {

void FakeScreenCapture::start(ombrel::QueuePtr queue, std::function<void()> onChange,
                              std::function<void(std::string)> onError) {
    state_->queue = std::move(queue);
    state_->onChange = std::move(onChange);
    state_->onError = std::move(onError);
    state_->started = true;
}

std::optional<VideoImage> FakeScreenCapture::grab() {
    // Counted before the failure check, so failed grabs are included.
    ++state_->grabs;
    if (state_->failGrabs) return std::nullopt;
    auto image = VideoImage::allocate(2, 2);
    image.planes[0][0] = state_->picture;
    return image;
}

std::unique_ptr<ScreenCapture> FakeScreenCaptureSource::open(const ScreenCaptureRequest& request) {
    // The hook runs before the error is looked at, so it can still set or clear openError for this
    // very call.
    if (onOpen) onOpen();
    if (openError) throw ScreenCaptureError(*openError);
    auto state = std::make_shared<FakeScreenCapture::State>();
    state->request = request;
    captures.push_back(state);
    return std::make_unique<FakeScreenCapture>(state);
}

void FakeScreenCaptureSource::change() {
    auto state = last();
    if (!state->started || state->stopped) return;
    state->queue->post([state] {
        // Checked again on the queue, because the capture may be stopped between the post and its
        // turn.
        if (!state->stopped) state->onChange();
    });
}

void FakeScreenCaptureSource::fail(std::string description) {
    auto state = last();
    // The queue comes from start, so the capture must have been started before this is called.
    state->queue->post([state, description] {
        if (!state->stopped) state->onError(description);
    });
}

namespace {

class FakeVideoEncoder final : public VideoEncoder {
public:
    explicit FakeVideoEncoder(FakeVideoEncoderFactory& factory) : factory_(factory) {}

    std::optional<ombrel::EncodedVideoFrame> encode(const VideoImage& image, std::int64_t timestamp,
                                                    bool forceKeyframe) override {
        // Logged before the output is chosen, so a submission that yields nothing is logged too.
        factory_.submissions.push_back({timestamp, forceKeyframe, image.planes[0][0]});
        auto output = forceKeyframe ? FakeVideoEncoderFactory::Output::keyframe : FakeVideoEncoderFactory::Output::delta;
        // A scripted output wins even over forceKeyframe; each entry serves one call, and then the
        // default applies again.
        if (!factory_.scripted.empty()) {
            output = factory_.scripted.front();
            factory_.scripted.pop_front();
        }
        if (output == FakeVideoEncoderFactory::Output::nothing) return std::nullopt;
        ombrel::EncodedVideoFrame frame;
        frame.isKeyframe = output == FakeVideoEncoderFactory::Output::keyframe;
        if (frame.isKeyframe) frame.parameterSets = {{0x40}, {0x42}, {0x44}};
        frame.sampleData = {0, 0, 0, 1, image.planes[0][0]};
        return frame;
    }
    std::string name() const override { return "fake"; }

private:
    // Only referred to: the factory must outlive its encoders.
    FakeVideoEncoderFactory& factory_;
};

} // namespace

std::unique_ptr<VideoEncoder> FakeVideoEncoderFactory::make(const VideoEncoderSettings& settings) {
    if (onMake) onMake();
    if (failStatus) throw VideoEncoderError(*failStatus);
    // Reached only on success, so failed attempts are not listed.
    made.push_back(settings);
    return std::make_unique<FakeVideoEncoder>(*this);
}

} // namespace velvane::testing
