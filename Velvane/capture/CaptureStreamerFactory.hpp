#pragma once

#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/capture/ScreenStreamer.hpp"
#include "Velvane/services/ScreenStreaming.hpp"

#include <memory>

namespace velvane {

// Makes screen streamers over the capture source and encoders chosen at start-up. Each streamer gets
// a serial queue of its own, labelled "ScreenStreamer", from `queues`.
class CaptureStreamerFactory final : public ScreenStreamerFactory {
public:
    CaptureStreamerFactory(ombrel::QueueFactory& queues, ScreenStreamer::Platform platform);

    std::shared_ptr<ScreenStreaming> makeScreenStreamer(std::shared_ptr<ombrel::MediaSender> sender,
                                                        ombrel::VideoRequest request, std::uint32_t displayID,
                                                        std::shared_ptr<ombrel::Queue> completionQueue,
                                                        std::function<void(std::string)> onError) override;

private:
    ombrel::QueueFactory& queues_;
    ScreenStreamer::Platform platform_;
};

} // namespace velvane
