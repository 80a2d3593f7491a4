/*
 * Decodes AAC-ELD packets with the FDK AAC library into floating-point PCM. The constructor
 * settles the output format, takes the codec configuration from the cookie or builds it from the
 * stream's parameters, and checks what the codec made of it. Each packet then goes through input_
 * into the codec, comes out as interleaved 16-bit samples in output_, and is spread over the
 * channels of a new buffer. Setup failures throw, while a packet that fails only yields no buffer.
 */
#include "Ombrel/audio/AACDecoder.hpp"

#include "Ombrel/audio/AudioCodecError.hpp"
#include "Ombrel/audio/AudioCookie.hpp"

#include <fdk-aac/aacdecoder_lib.h>

#include <algorithm>

namespace ombrel {

static_assert(sizeof(INT_PCM) == sizeof(std::int16_t), "the codec library is built for 16-bit PCM");

namespace {

constexpr std::int64_t kMaxChannels = 8;
constexpr std::int64_t kMaxFramesPerPacket = 4096;
// Room for the codec's largest frame (with SBR doubling) at the most channels it reports.
constexpr std::size_t kOutputRoom = 8 * 2 * 4096;

// Channel counts of the standard channel configurations; 0 where a configuration is not standard.
int channelsOfConfiguration(int configuration) {
    // The index is the configuration number, which is not always the channel count: 7 gives 8
    // channels and 11 gives 7.
    static constexpr int counts[] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 0, 8};
    if (configuration < 0 || configuration >= int(std::size(counts))) return 0;
    return counts[configuration];
}

} // namespace

void AACDecoder::Closer::operator()(AAC_DECODER_INSTANCE* handle) const { aacDecoder_Close(handle); }

AACDecoder::AACDecoder(const AudioStreamFormat& format) {
    if (format.channels < 1 || format.channels > kMaxChannels || format.framesPerPacket < 1 ||
        format.framesPerPacket > kMaxFramesPerPacket) {
        throw AudioCodecError::unsupportedFormat();
    }
    auto output = pcmFormat(format);
    if (!output) throw AudioCodecError::unsupportedFormat();
    outputFormat_ = *output;
    framesPerPacket_ = static_cast<std::uint32_t>(format.framesPerPacket);

    // A cookie that is present but unreadable leads to the throw below; the stream's parameters
    // are not tried in its place.
    auto config = format.magicCookie ? AudioCookie::audioSpecificConfig(*format.magicCookie)
                                     : AudioCookie::eldConfig(format.sampleRate, format.channels, format.framesPerPacket);
    if (!config) throw AudioCodecError::unsupportedFormat();

    HANDLE_AACDECODER handle = aacDecoder_Open(TT_MP4_RAW, 1);
    if (!handle) throw AudioCodecError::unsupportedFormat();
    // Ownership passes before the next check, so that a later throw still closes the decoder: the
    // destructor does not run then, but finished members are destroyed.
    converter_.reset(handle);

    UCHAR* configBytes = config->data();
    const UINT configSize = static_cast<UINT>(config->size());
    if (aacDecoder_ConfigRaw(handle, &configBytes, &configSize) != AAC_DEC_OK) {
        throw AudioCodecError::unsupportedFormat();
    }
    // The configuration must describe this stream: AAC-ELD at its rate (with or without SBR on
    // top) and, where the configuration says, with its channels.
    const CStreamInfo* info = aacDecoder_GetStreamInfo(handle);
    // With SBR the core runs at a lower rate than the output, so either rate may match: a 48000 Hz
    // stream with a 24000 Hz core passes.
    if (!info || info->aot != AOT_ER_AAC_ELD ||
        (info->aacSampleRate != format.sampleRate && info->extSamplingRate != format.sampleRate)) {
        throw AudioCodecError::unsupportedFormat();
    }
    // A 0 here leaves the channel count open, and decode() then checks it against each decoded
    // frame.
    const int configuredChannels = channelsOfConfiguration(info->channelConfig);
    if (configuredChannels != 0 && configuredChannels != format.channels) throw AudioCodecError::unsupportedFormat();

    input_.reserve(maxPacketSize);
    output_.resize(kOutputRoom);
}

AACDecoder::~AACDecoder() = default;

std::optional<PCMBuffer> AACDecoder::decode(std::span<const std::uint8_t> packet) {
    if (packet.empty() || packet.size() > maxPacketSize) return std::nullopt;

    // Each fill replaces what the codec held, so one packet is exactly one access unit.
    input_.assign(packet.begin(), packet.end());
    UCHAR* data = input_.data();
    const UINT size = static_cast<UINT>(input_.size());
    UINT left = size;
    // Bytes left over mean the codec did not take the whole packet, so it is refused rather than
    // decoded in part.
    if (aacDecoder_Fill(converter_.get(), &data, &size, &left) != AAC_DEC_OK || left != 0) return std::nullopt;

    if (aacDecoder_DecodeFrame(converter_.get(), output_.data(), static_cast<INT>(output_.size()), 0) != AAC_DEC_OK) {
        return std::nullopt;
    }
    const CStreamInfo* info = aacDecoder_GetStreamInfo(converter_.get());
    // These checks also keep the copy below in bounds: a channel has room for framesPerPacket_
    // samples, and the interleaved index relies on the codec's channel count being ours.
    if (!info || info->frameSize <= 0 || info->frameSize > static_cast<INT>(framesPerPacket_) ||
        info->numChannels != static_cast<INT>(outputFormat_.channelCount) ||
        info->sampleRate != outputFormat_.sampleRate) {
        return std::nullopt;
    }

    PCMBuffer pcm(outputFormat_, framesPerPacket_);
    const std::size_t channels = outputFormat_.channelCount;
    const auto frames = static_cast<std::size_t>(info->frameSize);
    for (std::size_t c = 0; c < channels; ++c) {
        auto samples = pcm.floatChannel(static_cast<std::uint32_t>(c));
        // In stereo, frame 3 of channel 1 is read from index 3 * 2 + 1 = 7. Dividing by 32768 maps
        // -32768 to -1.0 and 32767 to just under 1.0.
        for (std::size_t f = 0; f < frames; ++f) samples[f] = float(output_[f * channels + c]) / 32768.0f;
    }
    pcm.setFrameLength(static_cast<std::uint32_t>(frames));
    return pcm;
}

} // namespace ombrel
