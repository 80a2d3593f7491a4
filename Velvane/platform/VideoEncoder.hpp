#pragma once

#include "Ombrel/media/EncodedVideoFrame.hpp"
#include "Ombrel/runtime/Clock.hpp"
#include "Velvane/platform/VideoImage.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velvane {

struct VideoEncoderSettings {
    int width = 0;
    int height = 0;
    int fps = 0;
    std::int64_t bitrate = 0; // bits per second, the average
    // Bytes allowed within one second, the cap on bursts (1.5 times the average rate).
    std::int64_t maxBytesPerSecond = 0;

    bool operator==(const VideoEncoderSettings&) const = default;
};

// An encoder that could not be made; `status` is the library's error code.
class VideoEncoderError : public std::runtime_error {
public:
    explicit VideoEncoderError(int status, const std::string& what = "video encoder failed")
        : std::runtime_error(what), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// One HEVC encoding session. Every frame leaves in the call that took it: nothing is held back for
// reordering or look-ahead. Used on one queue only.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    // Encodes one picture at `timestamp` (microseconds, strictly rising). Keyframes are IDR frames
    // carrying the stream's parameter sets; other frames carry none. None when the encoder produced
    // nothing or failed on this picture (that frame is lost).
    virtual std::optional<ombrel::EncodedVideoFrame> encode(const VideoImage& image, std::int64_t timestamp,
                                                            bool forceKeyframe) = 0;
    // Which encoder runs, for logs ("libx265", "hevc_vaapi", ...).
    virtual std::string name() const = 0;
};

// Makes encoding sessions; the backend is chosen at start-up by probing.
class VideoEncoderFactory {
public:
    virtual ~VideoEncoderFactory() = default;
    // Throws VideoEncoderError.
    virtual std::unique_ptr<VideoEncoder> make(const VideoEncoderSettings& settings) = 0;
};

} // namespace velvane
