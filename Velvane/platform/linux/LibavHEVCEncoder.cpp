/*
 * Encodes planar 4:2:0 pictures as HEVC samples through libavcodec and picks the encoder backend
 * by trial. A session configures and opens its codec context once and reads the parameter sets
 * from the codec header. Each encode call then wraps or uploads the picture, sends it, drains the
 * packets that are ready and has HEVCBitstream turn them into length-prefixed samples. The codec
 * context, the reused frames and the latest parameter sets are shared between calls without a
 * lock, so calls on one session must not overlap. Failures while opening are thrown as
 * VideoEncoderError, while a picture that cannot be encoded gives an empty result.
 */
#include "Velvane/platform/linux/LibavHEVCEncoder.hpp"

#include "Ombrel/runtime/Logger.hpp"
#include "Velvane/platform/linux/HEVCBitstream.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <filesystem>
#include <limits>

namespace velvane {

namespace {

const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "HEVCEncoder");

// av_strerror writes a generic text for codes it does not know, so the result is usable for any
// status.
std::string errorText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

// The libav free functions take the address of a pointer and null it. Here that is the deleter's
// own parameter, so the unique_ptr that calls it is not touched.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferUnref {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};

// The image's planes handed to libavcodec without a copy: the buffer holds a share of the storage.
AVBufferRef* shareStorage(const VideoImage& image) {
    // A shared_ptr copy on the heap travels as the buffer's opaque pointer and is deleted with the
    // last reference to the buffer. The pixels thus outlive the encode call if the encoder still
    // holds the frame. The read-only flag makes libav code that wants to write take a copy first.
    auto* share = new std::shared_ptr<std::vector<std::uint8_t>>(image.storage);
    AVBufferRef* buffer = av_buffer_create(
        image.storage->data(), static_cast<std::size_t>(image.storage->size()),
        [](void* opaque, std::uint8_t*) { delete static_cast<std::shared_ptr<std::vector<std::uint8_t>>*>(opaque); },
        share, AV_BUFFER_FLAG_READONLY);
    // When av_buffer_create fails it does not run the free callback, so the share has to be
    // deleted here.
    if (!buffer) delete share;
    return buffer;
}

// One open encoder session. Its picture size is fixed when it is constructed, and a different size
// needs a new session.
class LibavHEVCEncoder final : public VideoEncoder {
public:
    LibavHEVCEncoder(const HEVCEncoderBackend& backend, const VideoEncoderSettings& settings) : backend_(backend) {
        const AVCodec* codec = avcodec_find_encoder_by_name(backend.codec.c_str());
        if (!codec) throw VideoEncoderError(AVERROR_ENCODER_NOT_FOUND, backend.codec + " is not available");
        context_.reset(avcodec_alloc_context3(codec));
        if (!context_) throw VideoEncoderError(AVERROR(ENOMEM));
        AVCodecContext* c = context_.get();
        c->width = settings.width;
        c->height = settings.height;
        // Timestamps count in microseconds, which lets encode pass its timestamp on as the pts
        // unchanged.
        c->time_base = {1, 1'000'000};
        c->framerate = {std::max(settings.fps, 1), 1};
        c->bit_rate = settings.bitrate;
        // The burst cap: what one second may carry, over a one-second buffer.
        c->rc_max_rate = settings.maxBytesPerSecond * 8;
        // The rate is 64-bit but the buffer size is an int, hence the clamp. 187,500 bytes per
        // second gives 1,500,000 bits in both, while from 268,435,456 bytes per second upwards the
        // buffer stays at the int maximum.
        c->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(settings.maxBytesPerSecond * 8,
                                                                    std::numeric_limits<int>::max()));
        // A B-frame would have to wait for a later picture, which would break the pattern of one
        // frame in and its packet out.
        c->max_b_frames = 0;
        c->gop_size = std::numeric_limits<int>::max() / 2; // keyframes are asked for by time
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        // The global header flag makes the encoder put its parameter sets into extradata, which is
        // read below after opening.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
        // The software layout is the default; openHardwareFrames replaces it for VA-API.
        c->pix_fmt = AV_PIX_FMT_YUV420P;

        AVDictionary* options = nullptr;
        if (backend.codec == "libx265") {
            av_dict_set(&options, "preset", "ultrafast", 0);
            av_dict_set(&options, "tune", "zerolatency", 0);
            av_dict_set(&options, "forced-idr", "1", 0);
            // One frame thread keeps x265 from holding pictures back to work on several at once,
            // and keyint=-1 turns off its periodic keyframes. With repeat-headers=0 the parameter
            // sets stay out of the packets.
            av_dict_set(&options, "x265-params",
                        "open-gop=0:frame-threads=1:keyint=-1:repeat-headers=0:info=0:log-level=error", 0);
        } else if (backend.codec == "hevc_nvenc") {
            av_dict_set(&options, "preset", "p1", 0);
            av_dict_set(&options, "tune", "ull", 0);
            av_dict_set(&options, "zerolatency", "1", 0);
            av_dict_set(&options, "delay", "0", 0);
            av_dict_set(&options, "forced-idr", "1", 0);
            av_dict_set(&options, "rc", "vbr", 0);
        } else if (backend.codec == "hevc_vaapi") {
            // Has to run before avcodec_open2, because the encoder reads the pixel format and the
            // frames context while opening.
            openHardwareFrames(settings);
            av_dict_set(&options, "async_depth", "1", 0);
            av_dict_set(&options, "rc_mode", "VBR", 0);
        }
        const int status = avcodec_open2(c, codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary. It is freed before
        // the status check so that the throwing path releases it too.
        av_dict_free(&options);
        if (status < 0) throw VideoEncoderError(status, backend.codec + ": " + errorText(status));

        // The parameter sets travel outside the samples, so they are taken from the header once.
        if (c->extradata && c->extradata_size > 0) {
            rememberParameterSets(HEVCBitstream::sample({c->extradata, static_cast<std::size_t>(c->extradata_size)}));
        }
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) throw VideoEncoderError(AVERROR(ENOMEM));
    }

    std::optional<ombrel::EncodedVideoFrame> encode(const VideoImage& image, std::int64_t timestamp,
                                                    bool forceKeyframe) override {
        AVCodecContext* c = context_.get();
        if (image.width != c->width || image.height != c->height || image.isEmpty()) return std::nullopt;
        AVFrame* frame = frame_.get();
        // Drops the previous picture's buffer and resets the fields, so the one frame object can
        // be filled again.
        av_frame_unref(frame);
        if (hardwareFrames_) {
            if (!uploadToHardware(image, frame)) return std::nullopt;
        } else {
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = image.width;
            frame->height = image.height;
            // The frame takes over this reference and the next av_frame_unref gives it back. A
            // single buffer covers all three planes, so the plane pointers set below must lie
            // inside the image's storage.
            frame->buf[0] = shareStorage(image);
            if (!frame->buf[0]) return std::nullopt;
            for (int p = 0; p < 3; ++p) {
                frame->data[p] = image.planes[p];
                frame->linesize[p] = image.strides[p];
            }
        }
        frame->pts = timestamp;
        frame->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_BT709;
        if (avcodec_send_frame(c, frame) < 0) return std::nullopt;

        // One frame in, at most one packet out; anything the encoder still held would be older.
        std::optional<ombrel::EncodedVideoFrame> result;
        // The loop ends when the encoder wants more input or reports an error. If several packets
        // come out, each usable one replaces the one before, so the newest is returned.
        while (avcodec_receive_packet(c, packet_.get()) == 0) {
            auto sample = HEVCBitstream::sample({packet_->data, static_cast<std::size_t>(packet_->size)});
            av_packet_unref(packet_.get());
            // Runs before the keyframe check so that a keyframe carrying new parameter sets goes
            // out with those and not with the old ones.
            rememberParameterSets(sample);
            // A packet holding nothing but parameter sets or user-data SEI has no bytes left after
            // the rewrite.
            if (sample.data.empty()) continue;
            ombrel::EncodedVideoFrame out;
            out.isKeyframe = sample.isKeyframe;
            if (out.isKeyframe) {
                // A keyframe without its parameter sets cannot start a decoder: leave it out.
                if (vps_.empty() || sps_.empty() || pps_.empty()) continue;
                out.parameterSets = {vps_, sps_, pps_};
            }
            out.sampleData = std::move(sample.data);
            result = std::move(out);
        }
        return result;
    }

    std::string name() const override { return backend_.codec; }

private:
    // Replaces only the sets the sample carried. A packet without any leaves the earlier ones in
    // force for the next keyframe.
    void rememberParameterSets(const HEVCBitstream::Sample& sample) {
        if (!sample.vps.empty()) vps_ = sample.vps;
        if (!sample.sps.empty()) sps_ = sample.sps;
        if (!sample.pps.empty()) pps_ = sample.pps;
    }

    void openHardwareFrames(const VideoEncoderSettings& settings) {
        AVBufferRef* device = nullptr;
        int status = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, backend_.device.c_str(), nullptr, 0);
        if (status < 0) throw VideoEncoderError(status, backend_.device + ": " + errorText(status));
        // Ownership is taken at once, so the throws further down release the device.
        device_.reset(device);
        hardwareFrames_.reset(av_hwframe_ctx_alloc(device));
        if (!hardwareFrames_) throw VideoEncoderError(AVERROR(ENOMEM));
        auto* frames = reinterpret_cast<AVHWFramesContext*>(hardwareFrames_->data);
        // Frames are VA-API surfaces on the outside and NV12 in memory, the layout that
        // uploadToHardware fills.
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = settings.width;
        frames->height = settings.height;
        frames->initial_pool_size = 4;
        status = av_hwframe_ctx_init(hardwareFrames_.get());
        if (status < 0) throw VideoEncoderError(status, "hardware frames: " + errorText(status));
        context_->pix_fmt = AV_PIX_FMT_VAAPI;
        // The codec context gets a reference of its own and drops it when it is freed;
        // hardwareFrames_ keeps the one used to fetch surfaces.
        context_->hw_frames_ctx = av_buffer_ref(hardwareFrames_.get());
        staging_.reset(av_frame_alloc());
        if (!staging_) throw VideoEncoderError(AVERROR(ENOMEM));
        staging_->format = AV_PIX_FMT_NV12;
        staging_->width = settings.width;
        staging_->height = settings.height;
        status = av_frame_get_buffer(staging_.get(), 0);
        if (status < 0) throw VideoEncoderError(status);
    }

    // Hardware encoders take NV12 surfaces: the chroma planes are interleaved on the way up.
    bool uploadToHardware(const VideoImage& image, AVFrame* frame) {
        AVFrame* nv12 = staging_.get();
        // If something still refers to the staging pixels, this gives the frame a fresh buffer
        // instead of letting the copy below overwrite them.
        if (av_frame_make_writable(nv12) < 0) return false;
        for (int y = 0; y < image.height; ++y) {
            // Copied row by row because the two strides may differ and may exceed the width. The
            // cast makes the offset a pointer-sized product rather than an int.
            std::copy_n(image.planes[0] + static_cast<std::ptrdiff_t>(y) * image.strides[0], image.width,
                        nv12->data[0] + static_cast<std::ptrdiff_t>(y) * nv12->linesize[0]);
        }
        for (int y = 0; y < image.height / 2; ++y) {
            const std::uint8_t* u = image.planes[1] + static_cast<std::ptrdiff_t>(y) * image.strides[1];
            const std::uint8_t* v = image.planes[2] + static_cast<std::ptrdiff_t>(y) * image.strides[2];
            std::uint8_t* uv = nv12->data[1] + static_cast<std::ptrdiff_t>(y) * nv12->linesize[1];
            // U samples 10, 11 and V samples 20, 21 become 10, 20, 11, 21. A 256 by 144 picture
            // has 72 such rows of 128 pairs.
            for (int x = 0; x < image.width / 2; ++x) {
                uv[2 * x] = u[x];
                uv[2 * x + 1] = v[x];
            }
        }
        // The surface comes from the pool and goes back once the last reference to the frame's
        // buffer is dropped, which may be after the encoder has finished with it.
        if (av_hwframe_get_buffer(hardwareFrames_.get(), frame, 0) < 0) return false;
        return av_hwframe_transfer_data(frame, nv12, 0) >= 0;
    }

    HEVCEncoderBackend backend_;
    std::unique_ptr<AVCodecContext, CodecContextFree> context_;
    std::unique_ptr<AVBufferRef, BufferUnref> device_;
    std::unique_ptr<AVBufferRef, BufferUnref> hardwareFrames_;
    std::unique_ptr<AVFrame, FrameFree> staging_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    // The latest sets seen, from the codec header or from a packet. All three must be present
    // before a keyframe is returned.
    ombrel::Bytes vps_, sps_, pps_;
};

} // namespace

LibavHEVCEncoderFactory::LibavHEVCEncoderFactory(HEVCEncoderBackend backend) : backend_(std::move(backend)) {}

std::vector<HEVCEncoderBackend> LibavHEVCEncoderFactory::candidates() {
    std::vector<HEVCEncoderBackend> result;
    std::error_code error;
    if (std::filesystem::exists("/dev/nvidia0", error)) result.push_back({"hevc_nvenc", {}});
    // With the error code passed in, a missing /dev/dri yields an empty range instead of an
    // exception. The prefix accepts names such as renderD128 and skips card0.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) {
            result.push_back({"hevc_vaapi", entry.path().string()});
        }
    }
    // Added without a check, so the list is never empty and software encoding is the last resort.
    result.push_back({"libx265", {}});
    return result;
}

std::shared_ptr<LibavHEVCEncoderFactory> LibavHEVCEncoderFactory::probe() {
    // The last value works out at 187,500 bytes per second, or 1,500,000 bits, one and a half
    // times the bit rate.
    VideoEncoderSettings test{256, 144, 30, 1'000'000, 1'000'000 * 3 / 16};
    for (const auto& candidate : candidates()) {
        auto factory = std::make_shared<LibavHEVCEncoderFactory>(candidate);
        try {
            auto session = factory->make(test);
            auto image = VideoImage::allocate(test.width, test.height);
            // The forced keyframe comes back only if the encoder answers within the same call and
            // its parameter sets are known, so this tests both besides the opening itself.
            // Exceptions other than VideoEncoderError leave probe.
            if (!session->encode(image, 1, true)) throw VideoEncoderError(-1, "no frame from a test picture");
            logger.info("HEVC encoder: " + candidate.codec + (candidate.device.empty() ? "" : " on " + candidate.device));
            return factory;
        } catch (const VideoEncoderError& error) {
            logger.info("HEVC encoder " + candidate.codec + " passed over: " + error.what());
        }
    }
    logger.error("no HEVC encoder works");
    return nullptr;
}

// The encoder is opened inside the constructor, so a backend that cannot run with these settings
// throws here.
std::unique_ptr<VideoEncoder> LibavHEVCEncoderFactory::make(const VideoEncoderSettings& settings) {
    return std::make_unique<LibavHEVCEncoder>(backend_, settings);
}

} // namespace velvane
