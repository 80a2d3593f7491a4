/*
 * Builds an audio streamer per call, each with its own queue but the same way of making captures.
 */
#include "Velvane/capture/DesktopAudioStreamerFactory.hpp"

#include "Velvane/capture/AudioStreamer.hpp"

namespace velvane {

DesktopAudioStreamerFactory::DesktopAudioStreamerFactory(ombrel::QueueFactory& queues, AudioCaptureMaker makeCapture)
    : queues_(queues), makeCapture_(std::move(makeCapture)) {}

std::shared_ptr<AudioStreaming> DesktopAudioStreamerFactory::makeAudioStreamer(
    std::shared_ptr<ombrel::MediaSender> sender, std::shared_ptr<ombrel::Queue> completionQueue,
    std::function<void(std::string)> onError) {
    // The arguments of this call are moved on, while makeCapture_ is copied so the factory can
    // serve later streams.
    return std::make_shared<AudioStreamer>(std::move(sender), makeCapture_, queues_.makeQueue(queueLabel),
                                           std::move(completionQueue), std::move(onError));
}

} // namespace velvane
