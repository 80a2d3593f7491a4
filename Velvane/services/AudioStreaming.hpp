#pragma once

#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/protocol/AudioStreamFormat.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/services/StreamStartFailure.hpp"

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace velvane {

// The host's sound, captured and encoded as AAC-ELD into a session's media sender.
class AudioStreaming {
public:
    virtual ~AudioStreaming() = default;

    using StartResult = std::variant<ombrel::AudioStreamFormat, StreamStartFailure>;
    // Starts capture; `done` runs once on the completion queue the streamer was made with, with the
    // format of the packets that follow, or why it did not start (cancelled when stop() came first).
    virtual void start(std::function<void(StartResult)> done) = 0;
    // Stops capture and drops the encoder on the streamer's queue. Returns at once; after it the
    // error callback is never called.
    virtual void stop() = 0;
};

class AudioStreamerFactory {
public:
    virtual ~AudioStreamerFactory() = default;

    // `onError` is called at most once, on the streamer's own queue, when the running capture stops
    // with an error (never after stop()).
    virtual std::shared_ptr<AudioStreaming> makeAudioStreamer(std::shared_ptr<ombrel::MediaSender> sender,
                                                              std::shared_ptr<ombrel::Queue> completionQueue,
                                                              std::function<void(std::string)> onError) = 0;
};

} // namespace velvane
