/*
 * Decodes HEVC frames with libavcodec and measures how close two pictures are. decode rewrites a
 * length-prefixed frame as a start-code stream, sends it as one packet and copies the planes out,
 * so the result does not depend on decoder memory. The codec context lasts as long as the object,
 * so frames must be given in stream order, beginning with one that carries the parameter sets.
 */
#include "support/HEVCTestDecoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velvane::testing {

HEVCTestDecoder::HEVCTestDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    context_ = avcodec_alloc_context3(codec);
    // One thread and no reordering in the stream: each picture comes out with its own packet.
    context_->thread_count = 1;
    if (avcodec_open2(context_, codec, nullptr) < 0) throw std::runtime_error("no HEVC decoder");
}

HEVCTestDecoder::~HEVCTestDecoder() { avcodec_free_context(&context_); }

std::optional<HEVCTestDecoder::Picture> HEVCTestDecoder::decode(const ombrel::EncodedVideoFrame& frame) {
    // Start codes in place of the length fields; the parameter sets lead a keyframe.
    ombrel::Bytes stream;
    auto appendUnit = [&](const std::uint8_t* data, std::size_t size) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), data, data + size);
    };
    for (const auto& set : frame.parameterSets) appendUnit(set.data(), set.size());
    const auto& sample = frame.sampleData;
    // Each unit has a four-byte big-endian length before it: 00 00 01 2C means 300 bytes, so the
    // next unit starts 304 bytes on. One to three leftover bytes are ignored.
    for (std::size_t at = 0; at + 4 <= sample.size();) {
        const std::size_t length = (std::size_t{sample[at]} << 24) | (std::size_t{sample[at + 1]} << 16) |
                                   (std::size_t{sample[at + 2]} << 8) | sample[at + 3];
        // The loop condition keeps this subtraction from going below zero. A length past the end
        // drops the whole frame before anything reaches the decoder.
        if (length > sample.size() - at - 4) return std::nullopt;
        appendUnit(sample.data() + at + 4, length);
        at += 4 + length;
    }
    AVPacket* packet = av_packet_alloc();
    // The packet borrows these bytes and does not own them, so stream must outlive the send and
    // av_packet_free leaves it alone.
    packet->data = stream.data();
    packet->size = static_cast<int>(stream.size());
    AVFrame* decoded = av_frame_alloc();
    std::optional<Picture> result;
    if (avcodec_send_packet(context_, packet) >= 0) {
        if (avcodec_receive_frame(context_, decoded) == 0 && decoded->format == AV_PIX_FMT_YUV420P) {
            Picture picture;
            picture.image = VideoImage::allocate(decoded->width, decoded->height);
            for (int p = 0; p < 3; ++p) {
                // The chroma planes have half the size each way: 960 by 540 for a 1920 by 1080
                // picture.
                const int rows = p == 0 ? decoded->height : decoded->height / 2;
                const int columns = p == 0 ? decoded->width : decoded->width / 2;
                for (int y = 0; y < rows; ++y) {
                    // Copied row by row, since linesize may include padding and differ from the
                    // image's stride.
                    std::copy_n(decoded->data[p] + static_cast<std::ptrdiff_t>(y) * decoded->linesize[p], columns,
                                picture.image.planes[p] + static_cast<std::ptrdiff_t>(y) * picture.image.strides[p]);
                }
            }
            picture.limitedRange = decoded->color_range == AVCOL_RANGE_MPEG;
            picture.bt709 = decoded->colorspace == AVCOL_SPC_BT709;
            result = std::move(picture);
        }
    }
    av_frame_free(&decoded);
    av_packet_free(&packet);
    return result;
}

double HEVCTestDecoder::psnr(const VideoImage& a, const VideoImage& b) {
    // Pictures of different sizes score 0, the value for a very poor match.
    if (a.width != b.width || a.height != b.height) return 0;
    double squared = 0;
    std::size_t count = 0;
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? a.height : a.height / 2;
        const int columns = p == 0 ? a.width : a.width / 2;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x) {
                const double d = double(a.planes[p][y * a.strides[p] + x]) - b.planes[p][y * b.strides[p] + x];
                squared += d * d;
            }
        }
        count += static_cast<std::size_t>(rows) * columns;
    }
    const double mse = squared / static_cast<double>(count);
    // Identical pictures would divide by zero, so they get 99. If each sample is off by 5, the
    // mean square is 25 and the result about 34.2 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace velvane::testing

// libx265 3.5 does not free its frame filters' row buffers when an encoder closes; the leak is the
// library's own, once per encoder, and not ours to fix. Read by the leak checker of sanitizer builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
