#pragma once

#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/platform/AudioCapture.hpp"
#include "Velvane/services/AudioStreaming.hpp"

namespace velvane {

// Makes one AudioStreamer per sound stream, each on a serial queue of its own labelled
// "AudioStreamer" and recording through a fresh capture from `makeCapture`.
class DesktopAudioStreamerFactory final : public AudioStreamerFactory {
public:
    static constexpr const char* queueLabel = "AudioStreamer";

    // `queues` must outlive every streamer made here (in the host: the thread pool).
    DesktopAudioStreamerFactory(ombrel::QueueFactory& queues, AudioCaptureMaker makeCapture);

    std::shared_ptr<AudioStreaming> makeAudioStreamer(std::shared_ptr<ombrel::MediaSender> sender,
                                                      std::shared_ptr<ombrel::Queue> completionQueue,
                                                      std::function<void(std::string)> onError) override;

private:
    ombrel::QueueFactory& queues_;
    AudioCaptureMaker makeCapture_;
};

} // namespace velvane
