#include "Velvane/capture/AudioStreamer.hpp"

#include "Ombrel/audio/AudioCodecError.hpp"

#include <mutex>

namespace velvane {

class AudioStreamer::Encoding {
public:
    explicit Encoding(std::shared_ptr<ombrel::MediaSender> sender) : sender_(std::move(sender)) {}

    void begin(std::unique_ptr<ombrel::AACEncoder> encoder) {
        std::lock_guard lock(mutex_);
        if (!ended_) encoder_ = std::move(encoder);
    }

    // The encoder keeps partial packets between calls, so one buffer may give no packet or several;
    // a buffer in another layout gives none.
    void encode(const ombrel::PCMBuffer& samples) {
        std::lock_guard lock(mutex_);
        if (!encoder_) return;
        sender_->sendAudio(encoder_->encode(samples));
    }

    // Waits for a packet being encoded; nothing is sent after.
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        encoder_.reset();
    }

private:
    const std::shared_ptr<ombrel::MediaSender> sender_;
    std::mutex mutex_;
    std::unique_ptr<ombrel::AACEncoder> encoder_;
    bool ended_ = false;
};

AudioStreamer::AudioStreamer(std::shared_ptr<ombrel::MediaSender> sender, AudioCaptureMaker makeCapture,
                             ombrel::QueuePtr queue, ombrel::QueuePtr completionQueue,
                             std::function<void(std::string)> onError)
    : sender_(std::move(sender)), makeCapture_(std::move(makeCapture)), queue_(std::move(queue)),
      completionQueue_(std::move(completionQueue)), onError_(std::move(onError)),
      encoding_(std::make_shared<Encoding>(sender_)) {}

AudioStreamer::~AudioStreamer() {
    // Dropped without stop(): the capture must not outlive us. Its handlers hold us weakly, so
    // nothing they posted reaches this object any more.
    if (capture_) capture_->stop();
    encoding_->end();
}

void AudioStreamer::start(std::function<void(StartResult)> done) {
    queue_->post([weak = weak_from_this(), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->pendingStart_ = std::move(done);
        self->performStart();
    });
}

void AudioStreamer::stop() {
    encoding_->end(); // sound handed over from now on is dropped
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->performStop();
    });
}

void AudioStreamer::performStart() {
    std::unique_ptr<ombrel::AACEncoder> encoder;
    try {
        encoder = std::make_unique<ombrel::AACEncoder>(channels, bitRate, sampleRate);
    } catch (const ombrel::AudioCodecError& error) {
        isStopped_ = true;
        finishStart(StreamStartFailure::failed(error.what()));
        return;
    }
    if (isStopped_) {
        finishStart(StreamStartFailure::cancelled());
        return;
    }
    format_ = encoder->format();
    const auto inputFormat = encoder->inputFormat();
    const auto framesPerPacket = encoder->framesPerPacket();
    encoding_->begin(std::move(encoder));
    capture_ = makeCapture_();

    // The capture calls these on its own thread. The sound is encoded and sent right there; the
    // rest hops onto our queue holding us weakly, so the last reference to the streamer is never
    // dropped on the capture's thread (whose stop() would then have to wait for itself).
    AudioCapture::Handlers handlers;
    handlers.samples = [encoding = encoding_](ombrel::PCMBuffer samples) { encoding->encode(samples); };
    handlers.stopped = [queue = queue_, weak = weak_from_this()](std::string description) {
        queue->post([weak, description = std::move(description)] {
            if (auto self = weak.lock()) self->captureStopped(description);
        });
    };
    auto started = [queue = queue_, weak = weak_from_this()](std::optional<std::string> failure) {
        queue->post([weak, failure = std::move(failure)] {
            if (auto self = weak.lock()) self->captureStarted(failure);
        });
    };
    capture_->start(inputFormat, framesPerPacket * packetsPerHandover, std::move(handlers), std::move(started));
}

void AudioStreamer::captureStarted(const std::optional<std::string>& failure) {
    if (!pendingStart_) return; // stop() already answered the start
    if (failure) {
        isStopped_ = true;
        releaseCapture();
        finishStart(StreamStartFailure::failed(*failure));
        return;
    }
    finishStart(format_);
}

void AudioStreamer::captureStopped(const std::string& description) {
    if (isStopped_) return;
    isStopped_ = true;
    releaseCapture();
    if (pendingStart_) {
        finishStart(StreamStartFailure::failed(description));
        return;
    }
    if (onError_) onError_(description);
}

void AudioStreamer::performStop() {
    isStopped_ = true;
    releaseCapture();
    if (pendingStart_) finishStart(StreamStartFailure::cancelled());
}

void AudioStreamer::releaseCapture() {
    if (capture_) capture_->stop();
    capture_.reset();
    encoding_->end();
}

void AudioStreamer::finishStart(StartResult result) {
    auto done = std::move(pendingStart_);
    pendingStart_ = nullptr;
    if (!done) return;
    completionQueue_->post([done = std::move(done), result = std::move(result)] { done(result); });
}

} // namespace velvane
