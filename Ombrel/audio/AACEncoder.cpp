/*
 * Encodes floating-point PCM into AAC-ELD packets with the FDK AAC library. The constructor
 * configures the codec, reads back the values it settled on, and sizes the buffers and builds the
 * stream's format and cookie from them. encode() appends input to one queue per channel,
 * interleaves each whole block into block_ as 16-bit samples and passes it to convertBlock(),
 * which collects the packets. Frames short of a block stay queued for the next call.
 */
#include "Ombrel/audio/AACEncoder.hpp"

#include "Ombrel/audio/AudioCodecError.hpp"
#include "Ombrel/audio/AudioCookie.hpp"

#include <fdk-aac/aacenc_lib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrel {

static_assert(sizeof(INT_PCM) == sizeof(std::int16_t), "the codec library is built for 16-bit PCM");

namespace {

constexpr int kObjectTypeELD = 39;
constexpr int kRequestedFramesPerPacket = 512;
// The smallest room for one packet, whatever the codec reports as its largest.
constexpr std::size_t kMinPacketRoom = 1536;
constexpr std::size_t kPacketsPerConversion = 4;

// The digits in a mode's name group the speakers from front to back, so the counts add up to the
// channels. No mode for 0 or more than 8 channels makes the constructor throw.
std::optional<CHANNEL_MODE> channelMode(std::int64_t channels) {
    switch (channels) {
        case 1: return MODE_1;
        case 2: return MODE_2;
        case 3: return MODE_1_2;
        case 4: return MODE_1_2_1;
        case 5: return MODE_1_2_2;
        case 6: return MODE_1_2_2_1;
        case 7: return MODE_6_1;
        case 8: return MODE_7_1_BACK;
        default: return std::nullopt;
    }
}

std::int16_t toSample(float value) {
    // This must come before the clamp, which lets a NaN through to a rounding call with no
    // meaningful result for it.
    if (!(value == value)) return 0; // not a number
    // 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 would be 32768, one past the 16-bit
    // range, and is held at 32767.
    const float scaled = std::clamp(value * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::lrint(scaled));
}

} // namespace

void AACEncoder::Closer::operator()(AACENCODER* handle) const {
    // The library wants the address of a handle so that it can clear it, hence the local copy.
    HANDLE_AACENCODER h = handle;
    aacEncClose(&h);
}

AACEncoder::AACEncoder(std::int64_t channels, std::int64_t bitRate, double sampleRate) {
    // Checked before the cast to 32 bits, which would otherwise turn 2^32 + 2 channels into 2.
    if (channels < 0 || channels > std::numeric_limits<std::uint32_t>::max()) {
        throw AudioCodecError::unsupportedFormat();
    }
    auto input = PCMFormat::make(sampleRate, static_cast<std::uint32_t>(channels));
    auto mode = channelMode(channels);
    // The codec takes rate and bit rate as unsigned integers, so a fractional rate such as 44100.5
    // is refused instead of being cut. Infinite and NaN rates have already left input empty.
    if (!input || !mode || bitRate <= 0 || bitRate > std::numeric_limits<std::uint32_t>::max() ||
        sampleRate > std::numeric_limits<std::uint32_t>::max() || std::floor(sampleRate) != sampleRate) {
        throw AudioCodecError::unsupportedFormat();
    }
    inputFormat_ = *input;

    HANDLE_AACENCODER handle = nullptr;
    if (aacEncOpen(&handle, 0, static_cast<UINT>(channels)) != AACENC_OK) throw AudioCodecError::unsupportedFormat();
    converter_.reset(handle);

    const std::pair<AACENC_PARAM, UINT> settings[] = {
        {AACENC_AOT, kObjectTypeELD},
        {AACENC_SAMPLERATE, static_cast<UINT>(sampleRate)},
        {AACENC_CHANNELMODE, static_cast<UINT>(*mode)},
        {AACENC_CHANNELORDER, 1}, // the usual order of interleaved PCM
        {AACENC_GRANULE_LENGTH, kRequestedFramesPerPacket},
        {AACENC_SBR_MODE, 0},
        {AACENC_BITRATE, static_cast<UINT>(bitRate)},
        {AACENC_TRANSMUX, TT_MP4_RAW},
        // The afterburner's extra search triples the encoder's time for a gain that is hard to
        // hear at this rate; the sound runs for as long as a phone listens.
        {AACENC_AFTERBURNER, 0},
    };
    for (const auto& [param, value] : settings) {
        if (aacEncoder_SetParam(handle, param, value) != AACENC_OK) throw AudioCodecError::unsupportedFormat();
    }
    // A call without buffers makes the codec apply the settings. It must come before aacEncInfo(),
    // whose frame length and configuration depend on them.
    if (aacEncEncode(handle, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) throw AudioCodecError::unsupportedFormat();

    AACENC_InfoStruct info{};
    if (aacEncInfo(handle, &info) != AACENC_OK || info.frameLength == 0 || info.confSize == 0 ||
        info.confSize > AudioCookie::maxConfigSize) {
        throw AudioCodecError::unsupportedFormat();
    }
    // The codec's own frame length counts from here on, not the requested one; blocks, queues and
    // the announced format must all agree with it.
    framesPerPacket_ = info.frameLength;

    // If the codec reports 768 bytes, the room per packet is raised to 1536 and output_ gets 4 *
    // 1536 = 6144. The cookie states the room for one packet, not for all four.
    const std::size_t packetRoom = std::max<std::size_t>(info.maxOutBufBytes, kMinPacketRoom);
    output_.resize(packetRoom * kPacketsPerConversion);
    block_.resize(std::size_t(framesPerPacket_) * inputFormat_.channelCount);
    pending_.resize(inputFormat_.channelCount);

    // Read back because the codec may settle on another bit rate than the one asked for, and the
    // cookie should state the one in use.
    const UINT actualBitRate = aacEncoder_GetParam(handle, AACENC_BITRATE);
    format_ = AudioStreamFormat{
        sampleRate, channels, framesPerPacket_,
        AudioCookie::wrap(std::span<const std::uint8_t>(info.confBuf, info.confSize), actualBitRate,
                          static_cast<std::uint32_t>(packetRoom))};
}

AACEncoder::~AACEncoder() = default;

std::vector<Bytes> AACEncoder::encode(const PCMBuffer& buffer) {
    const PCMFormat& given = buffer.format();
    // The channel count test also protects the subtraction of 1 below, which would wrap around at
    // 0.
    if (!buffer.hasFloatChannelData() || given.sampleRate != inputFormat_.sampleRate || given.channelCount < 1) {
        return {};
    }

    const std::uint32_t frames = buffer.frameLength();
    for (std::uint32_t i = 0; i < inputFormat_.channelCount; ++i) {
        // When the input has fewer channels, its last one is repeated: stereo into three channels
        // reads 0, 1, 1. Only the first frameLength() samples are audio, so the rest of the
        // capacity is left out.
        auto source = buffer.floatChannel(std::min(i, given.channelCount - 1)).first(frames);
        pending_[i].insert(pending_[i].end(), source.begin(), source.end());
    }

    std::vector<Bytes> packets;
    const std::size_t channels = inputFormat_.channelCount;
    std::size_t used = 0;
    // All queues grow and shrink by the same amounts, so the first speaks for every channel. With
    // 512 frames per packet, 200 queued and 1000 new frames make two blocks and leave 176.
    while (pending_[0].size() - used >= framesPerPacket_) {
        for (std::size_t c = 0; c < channels; ++c) {
            const float* samples = pending_[c].data() + used;
            for (std::size_t f = 0; f < framesPerPacket_; ++f) block_[f * channels + c] = toSample(samples[f]);
        }
        // Advanced whatever becomes of the block, so a block the codec refuses is not offered
        // again.
        used += framesPerPacket_;
        convertBlock(packets);
    }
    if (used > 0) {
        // Erasing once after the loop moves the leftover samples to the front a single time
        // instead of once per block.
        for (auto& queue : pending_) queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return packets;
}

// Hands one block to the codec. The codec keeps its own look-ahead, so a block may come back as
// no packet yet; a failure loses the block but not the stream.
void AACEncoder::convertBlock(std::vector<Bytes>& packets) {
    // Packets gather here first, so an error return hands over none from this block.
    std::vector<Bytes> made;
    INT remaining = static_cast<INT>(block_.size());
    std::int16_t* next = block_.data();
    // The codec may take less than it is offered; each further pass offers the rest, up to four
    // passes in all.
    for (int attempt = 0; remaining > 0 && attempt < 4; ++attempt) {
        void* inBuffer = next;
        INT inIdentifier = IN_AUDIO_DATA;
        // Buffer sizes are in bytes, while inArgs counts samples over all channels: 512 stereo
        // frames are 1024 samples and 2048 bytes.
        INT inSize = remaining * static_cast<INT>(sizeof(INT_PCM));
        INT inElementSize = sizeof(INT_PCM);
        AACENC_BufDesc inDesc{1, &inBuffer, &inIdentifier, &inSize, &inElementSize};

        void* outBuffer = output_.data();
        INT outIdentifier = OUT_BITSTREAM_DATA;
        INT outSize = static_cast<INT>(output_.size());
        INT outElementSize = 1;
        AACENC_BufDesc outDesc{1, &outBuffer, &outIdentifier, &outSize, &outElementSize};

        AACENC_InArgs inArgs{remaining, 0};
        AACENC_OutArgs outArgs{};
        if (aacEncEncode(converter_.get(), &inDesc, &outDesc, &inArgs, &outArgs) != AACENC_OK) return;
        if (outArgs.numOutBytes > 0) {
            // Copied out at once, because the next pass writes to the start of output_ again.
            made.emplace_back(output_.begin(), output_.begin() + outArgs.numOutBytes);
        }
        // With no input taken and no output made, another pass would only repeat this one.
        if (outArgs.numInSamples <= 0 && outArgs.numOutBytes == 0) break;
        remaining -= outArgs.numInSamples;
        next += outArgs.numInSamples;
    }
    for (auto& packet : made) packets.push_back(std::move(packet));
}

} // namespace ombrel
