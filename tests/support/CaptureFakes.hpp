#pragma once

#include "Velvane/platform/ScreenCapture.hpp"
#include "Velvane/platform/VideoEncoder.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velvane::testing {

// A screen whose pictures are numbered: each grab returns a 2x2 image whose first luma byte is the
// picture's number, so a test can tell which picture an encoded frame came from.
class FakeScreenCapture final : public ScreenCapture {
public:
    struct State {
        ScreenCaptureRequest request;
        ombrel::QueuePtr queue;
        std::function<void()> onChange;
        std::function<void(std::string)> onError;
        bool started = false;
        bool stopped = false;
        int grabs = 0;
        bool failGrabs = false;
        std::uint8_t picture = 1;
    };

    explicit FakeScreenCapture(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void start(ombrel::QueuePtr queue, std::function<void()> onChange,
               std::function<void(std::string)> onError) override;
    std::optional<VideoImage> grab() override;
    void stop() override { state_->stopped = true; }

private:
    std::shared_ptr<State> state_;
};

class FakeScreenCaptureSource final : public ScreenCaptureSource {
public:
    std::unique_ptr<ScreenCapture> open(const ScreenCaptureRequest& request) override;

    // The screen changed: reported on the capture's queue, as the real source does.
    void change();
    void fail(std::string description);
    const std::shared_ptr<FakeScreenCapture::State>& last() const { return captures.back(); }

    std::vector<std::shared_ptr<FakeScreenCapture::State>> captures;
    std::optional<std::string> openError;
    std::function<void()> onOpen;
};

// Records every submission. By default a forced submission comes out as a keyframe and every other
// one as a delta frame; `scripted` overrides the next outputs in order (none = nothing came out).
class FakeVideoEncoderFactory final : public VideoEncoderFactory {
public:
    struct Submission {
        std::int64_t timestamp = 0;
        bool forced = false;
        std::uint8_t picture = 0;
    };
    enum class Output { keyframe, delta, nothing };

    std::unique_ptr<VideoEncoder> make(const VideoEncoderSettings& settings) override;

    std::vector<VideoEncoderSettings> made;
    std::vector<Submission> submissions;
    std::deque<Output> scripted;
    std::optional<int> failStatus;
    std::function<void()> onMake;
};

} // namespace velvane::testing
