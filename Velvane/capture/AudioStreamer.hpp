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
// The streamer's state lives on its own serial queue ("AudioStreamer"): the start's progress, stop
// and a failure of the running capture are handled there. The sound itself is encoded and sent on
// the capture's thread as it is handed over (see `Encoding`): a hop to the queue cost a thread
// wake-up per packet, about as much as the encoding. start() and stop() may be called from any
// thread and return at once (stop() waits out a packet being encoded). A stopped streamer stays
// stopped; the owner makes a new one for the next stream.
class AudioStreamer final : public AudioStreaming, public std::enable_shared_from_this<AudioStreamer> {
public:
    static constexpr std::int64_t channels = 2;
    static constexpr std::int64_t bitRate = 128'000;
    static constexpr double sampleRate = 48'000;
    // Packets' worth of sound the capture hands over at a time, encoded and sent in one batch. Each
    // hand-over costs the capture a wake-up and the sound server a hand-back of its buffers, which
    // together cost more than the encoding; two packets (21 ms of sound) halve that for about 11 ms
    // more delay on the first of them.
    static constexpr std::uint32_t packetsPerHandover = 2;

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
    void performStop();
    void releaseCapture();
    void finishStart(StartResult result);

    const std::shared_ptr<ombrel::MediaSender> sender_;
    const AudioCaptureMaker makeCapture_;
    const ombrel::QueuePtr queue_;
    const ombrel::QueuePtr completionQueue_;
    const std::function<void(std::string)> onError_;
    // The encoder and where its packets go, shared with the capture's samples handler, which calls
    // it on the capture's thread; it sends nothing once ended (by stop() at once, from any thread).
    class Encoding;
    const std::shared_ptr<Encoding> encoding_;

    // Below: only on queue_.
    std::function<void(StartResult)> pendingStart_; // set while a start awaits its outcome
    std::unique_ptr<AudioCapture> capture_;
    ombrel::AudioStreamFormat format_; // the encoder's, once made
    bool isStopped_ = false;
};

} // namespace velvane
