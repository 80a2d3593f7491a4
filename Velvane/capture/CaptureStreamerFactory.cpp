/*
 * Builds each screen streamer with a new queue and a sink that passes encoded frames to the
 * session's media sender. The sink shares ownership of the sender, so the sender lives at least as
 * long as the sink.
 */
#include "Velvane/capture/CaptureStreamerFactory.hpp"

namespace velvane {

CaptureStreamerFactory::CaptureStreamerFactory(ombrel::QueueFactory& queues, ScreenStreamer::Platform platform)
    : queues_(queues), platform_(std::move(platform)) {}

std::shared_ptr<ScreenStreaming> CaptureStreamerFactory::makeScreenStreamer(
    std::shared_ptr<ombrel::MediaSender> sender, ombrel::VideoRequest request, std::uint32_t displayID,
    std::shared_ptr<ombrel::Queue> completionQueue, std::function<void(std::string)> onError) {
    // Frames leave from the streamer's queue, where they were encoded, without another hop.
    auto sink = [sender = std::move(sender)](const ombrel::EncodedVideoFrame& frame) { sender->sendVideo(frame); };
    // platform_ is passed without a move, so it stays usable for the next streamer.
    return std::make_shared<ScreenStreamer>(std::move(sink), request, displayID, queues_.makeQueue("ScreenStreamer"),
                                            std::move(completionQueue), std::move(onError), platform_);
}

} // namespace velvane
