#pragma once

#include "Ombrel/audio/PCMBuffer.hpp"
#include "Ombrel/audio/PCMFormat.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velvane {

// Records the sound the desktop plays: what its default output puts out, as 32-bit floating point
// with one block per channel.
class AudioCapture {
public:
    struct Handlers {
        // Captured sound, in order, in blocks of exactly the frames asked for. Called on the
        // capture's own thread; must return quickly and must not call back into the capture.
        std::function<void(ombrel::PCMBuffer)> samples;
        // Only after a successful start: the capture ended by itself; nothing follows. The text is
        // user-visible.
        std::function<void(std::string description)> stopped;
    };
    // Called once: no value when sound flows, else the user-visible reason the capture did not start
    // (nothing else follows then). Any thread, possibly inside start().
    using Started = std::function<void(std::optional<std::string> failure)>;

    virtual ~AudioCapture() = default;

    // Starts recording in `format` (rate and channel count; samples are always 32-bit floating point
    // in channel blocks), handed over `blockFrames` frames at a time: the consumer's unit of work
    // (an encoder's packet), so each hand-over is one wake-up of the consumer and leaves nothing
    // waiting. Called once.
    virtual void start(ombrel::PCMFormat format, std::uint32_t blockFrames, Handlers handlers, Started started) = 0;
    // Ends the capture and releases it. No handler runs once this returns, and a start still under
    // way never reports. Must not be called from a handler. Idempotent.
    virtual void stop() = 0;
};

// Makes one capture per sound stream.
using AudioCaptureMaker = std::function<std::unique_ptr<AudioCapture>()>;

} // namespace velvane
