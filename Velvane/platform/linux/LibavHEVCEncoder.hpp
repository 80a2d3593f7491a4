#pragma once

#include "Velvane/platform/VideoEncoder.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velvane {

// Which libavcodec HEVC encoder to run, and on which device.
struct HEVCEncoderBackend {
    std::string codec;  // "hevc_nvenc", "hevc_vaapi", "libx265"
    std::string device; // the render node for VA-API; empty otherwise

    bool operator==(const HEVCEncoderBackend&) const = default;
};

// HEVC through libavcodec: one frame in, its packet out in the same call, no reordering or
// look-ahead; keyframes are IDR frames; the stream's parameter sets (VPS, SPS, PPS) are kept aside
// and attached to every keyframe; sample data holds only length-prefixed units.
class LibavHEVCEncoderFactory final : public VideoEncoderFactory {
public:
    explicit LibavHEVCEncoderFactory(HEVCEncoderBackend backend);

    // Hardware encoders whose device exists first, then libx265.
    static std::vector<HEVCEncoderBackend> candidates();
    // Opens a small test session of each candidate in turn and keeps the first that works, logging
    // the choice and why the others were passed over. Null when none works.
    static std::shared_ptr<LibavHEVCEncoderFactory> probe();

    std::unique_ptr<VideoEncoder> make(const VideoEncoderSettings& settings) override;
    const HEVCEncoderBackend& backend() const { return backend_; }

private:
    HEVCEncoderBackend backend_;
};

} // namespace velvane
