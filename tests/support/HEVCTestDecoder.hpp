#pragma once

#include "Ombrel/media/EncodedVideoFrame.hpp"
#include "Velvane/platform/VideoImage.hpp"

#include <optional>

struct AVCodecContext;

namespace velvane::testing {

// A fresh libavcodec HEVC decoder fed the frames as the phone receives them.
class HEVCTestDecoder {
public:
    HEVCTestDecoder();
    ~HEVCTestDecoder();
    HEVCTestDecoder(const HEVCTestDecoder&) = delete;
    HEVCTestDecoder& operator=(const HEVCTestDecoder&) = delete;

    struct Picture {
        VideoImage image;
        bool limitedRange = false;
        bool bt709 = false;
    };
    // The picture of `frame`; none when the decoder refused it or gave nothing.
    std::optional<Picture> decode(const ombrel::EncodedVideoFrame& frame);

    // Peak signal-to-noise ratio over all three planes, in dB.
    static double psnr(const VideoImage& a, const VideoImage& b);

private:
    AVCodecContext* context_ = nullptr;
};

} // namespace velvane::testing
