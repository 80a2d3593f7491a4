#pragma once

#include "Ombrel/audio/AACEncoder.hpp"
#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/platform/AudioCapture.hpp"
#include "Velvane/services/AudioStreaming.hpp"

#include <functional>
#include <memory>
#include <string>

namespace velvane {

// Lets a phone hear the host: records the desktop's sound, encodes it as AAC-ELD and hands every
// packet to the session's media sender.
//
// All state lives on the streamer's own serial queue ("AudioStreamer"): captured samples, the
// start's progress, stop and a failure of the running capture are handled there, and packets are
// sent from there. start() and stop() may be called from any thread and return at once. A stopped
// streamer stays stopped; the owner makes a new one for the next stream.
class AudioStreamer final : public AudioStreaming, public std::enable_shared_from_this<AudioStreamer> {
public:
    static constexpr std::int64_t channels = 2;
    static constexpr std::int64_t bitRate = 128'000;
    static constexpr double sampleRate = 48'000;

    // `queue` is the streamer's own; `done` of start() runs on `completionQueue`; `onError` runs on
    // `queue`, at most once, only when the running capture ends by itself and never after stop().
    AudioStreamer(std::shared_ptr<ombrel::MediaSender> sender, AudioCaptureMaker makeCapture, ombrel::QueuePtr queue,
                  ombrel::QueuePtr completionQueue, std::function<void(std::string)> onError);
    ~AudioStreamer() override;
    AudioStreamer(const AudioStreamer&) = delete;
    AudioStreamer& operator=(const AudioStreamer&) = delete;

    // Called once per streamer.
    void start(std::function<void(StartResult)> done) override;
    void stop() override;

    const ombrel::QueuePtr& queue() const { return queue_; }

private:
    void performStart();
    void captureStarted(const std::optional<std::string>& failure);
    void captureStopped(const std::string& description);
    void handleSamples(const ombrel::PCMBuffer& samples);
    void performStop();
    void releaseCapture();
    void finishStart(StartResult result);

    const std::shared_ptr<ombrel::MediaSender> sender_;
    const AudioCaptureMaker makeCapture_;
    const ombrel::QueuePtr queue_;
    const ombrel::QueuePtr completionQueue_;
    const std::function<void(std::string)> onError_;

    // Below: only on queue_.
    std::function<void(StartResult)> pendingStart_; // set while a start awaits its outcome
    std::unique_ptr<AudioCapture> capture_;
    std::unique_ptr<ombrel::AACEncoder> encoder_;
    bool isStopped_ = false;
};

} // namespace velvane
