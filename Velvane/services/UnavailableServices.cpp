/*
 * Answers service calls with a fixed failure, an empty result or nothing at all. The two factories
 * return streamers whose start posts a failure to the completion queue, so a caller goes through
 * the same asynchronous path as with a real capture. Input events end in one shared log call, and
 * the catalogue replies with an empty list or an error text.
 */
#include "Velvane/services/UnavailableServices.hpp"

namespace velvane::unavailable {
namespace {

class FailingScreenStreamer final : public ScreenStreaming {
public:
    explicit FailingScreenStreamer(ombrel::QueuePtr queue) : queue_(std::move(queue)) {}
    void start(std::function<void(std::optional<StreamStartFailure>)> done) override {
        // Posted rather than called directly, so the callback runs on the completion queue as the
        // interface promises. The closure owns the callback and does not refer to the streamer,
        // which may be destroyed before it runs.
        queue_->post([done = std::move(done)] { done(StreamStartFailure::failed(std::string(displayNotFound))); });
    }
    void requestKeyframe() override {}
    void stop() override {}

private:
    ombrel::QueuePtr queue_;
};

class FailingAudioStreamer final : public AudioStreaming {
public:
    explicit FailingAudioStreamer(ombrel::QueuePtr queue) : queue_(std::move(queue)) {}
    void start(std::function<void(StartResult)> done) override {
        queue_->post([done = std::move(done)] { done(StreamStartFailure::failed(std::string(displayNotFound))); });
    }
    void stop() override {}

private:
    ombrel::QueuePtr queue_;
};

} // namespace

std::shared_ptr<ScreenStreaming> ScreenStreamers::makeScreenStreamer(std::shared_ptr<ombrel::MediaSender>,
                                                                    ombrel::VideoRequest, std::uint32_t,
                                                                    ombrel::QueuePtr completionQueue,
                                                                    std::function<void(std::string)>) {
    // Only the queue is used. The error callback is dropped because it reports a running capture
    // that stopped, and none ever runs here.
    return std::make_shared<FailingScreenStreamer>(std::move(completionQueue));
}

std::shared_ptr<AudioStreaming> AudioStreamers::makeAudioStreamer(std::shared_ptr<ombrel::MediaSender>,
                                                                  ombrel::QueuePtr completionQueue,
                                                                  std::function<void(std::string)>) {
    return std::make_shared<FailingAudioStreamer>(std::move(completionQueue));
}

void Input::noteDropped() {
    // The flag is not reset, so a stream of pointer events leaves one log line per object instead
    // of one per event.
    if (logged_) return;
    logged_ = true;
    log_.info("Input from phones is dropped: no input service is available on this desktop");
}

void Input::handle(const ombrel::InputEvent&) {
    noteDropped();
}

void Input::pressKey(std::uint16_t, ombrel::KeyModifiers) {
    noteDropped();
}

void Apps::load(std::function<void(std::vector<Entry>)> completion) {
    mainQueue_->post([completion = std::move(completion)] { completion({}); });
}

void Apps::launch(const Entry&, std::function<void(std::string error)> completion) {
    // Runs on the caller's thread before launch returns, which the interface allows. The text must
    // not be empty, since an empty one means success.
    completion("No application catalogue is available on this desktop.");
}

} // namespace velvane::unavailable
