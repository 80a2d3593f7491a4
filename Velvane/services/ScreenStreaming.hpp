#pragma once

#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/protocol/VideoRequest.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/services/StreamStartFailure.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velvane {

// One screen capture of one display, feeding HEVC frames to a session's media sender.
class ScreenStreaming {
public:
    virtual ~ScreenStreaming() = default;

    // Starts capture and encoding; `done` runs once, on the completion queue the streamer was made
    // with: no value once capture runs, else why it did not start (cancelled when stop() came first).
    virtual void start(std::function<void(std::optional<StreamStartFailure>)> done) = 0;
    // Makes the encoder produce a key frame at once, from the last captured image. Returns at once.
    virtual void requestKeyframe() = 0;
    // Stops capture and drops the encoder on the streamer's own queue. Returns at once; no event follows.
    virtual void stop() = 0;
};

// Makes screen streamers; the server holds one for its whole run.
class ScreenStreamerFactory {
public:
    virtual ~ScreenStreamerFactory() = default;

    // `onError` reports a running capture that stopped with an error, with its description; it may be
    // called on any thread. Frames go straight from the encoder's thread to `sender`.
    virtual std::shared_ptr<ScreenStreaming> makeScreenStreamer(
        std::shared_ptr<ombrel::MediaSender> sender, ombrel::VideoRequest request, std::uint32_t displayID,
        std::shared_ptr<ombrel::Queue> completionQueue, std::function<void(std::string)> onError) = 0;
};

} // namespace velvane
