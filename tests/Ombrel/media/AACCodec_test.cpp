/*
 * Checks the AAC encoder and decoder against each other and against libavcodec's own decoder.
 * Generated sine tones become PCM buffers, the encoder turns these into packets, and the decoded
 * samples are measured for frequency and level with their start left out. The encoder's format,
 * with its cookie, is what sets up most of the decoders, so configuration and audio are tested
 * together. Both codecs keep state from call to call, so pieces and packets must go through in
 * order. Other tests cover refused parameters, stream formats and packets.
 */
#include "Ombrel/audio/AACDecoder.hpp"
#include "Ombrel/audio/AACEncoder.hpp"
#include "Ombrel/audio/AudioCodecError.hpp"
#include "Ombrel/audio/AudioCookie.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

using namespace ombrel;

namespace {

constexpr double kRate = 48000;
constexpr double kToneHz = 1000;
// Enough audio to be clear of the encoder's and decoders' start-up delay.
constexpr std::size_t kSettleFrames = 4096;

using Channels = std::vector<std::vector<float>>;

// Takes one vector per channel. The first one sets the frame count and thereby the capacity, so
// there must be at least one and none may be longer than it.
PCMBuffer pcm(const Channels& channels, double rate = kRate) {
    const auto frames = static_cast<std::uint32_t>(channels[0].size());
    PCMBuffer buffer(*PCMFormat::make(rate, static_cast<std::uint32_t>(channels.size())), frames);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        std::copy(channels[c].begin(), channels[c].end(), buffer.floatChannel(static_cast<std::uint32_t>(c)).begin());
    }
    buffer.setFrameLength(frames);
    return buffer;
}

// start counts from the beginning of the whole signal, so tone(100, 1000, a) carries on exactly
// where tone(1000, 0, a) stopped, with no jump in phase.
std::vector<float> tone(std::size_t frames, std::size_t start, double amplitude) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = float(amplitude * std::sin(2 * std::numbers::pi * kToneHz * double(start + i) / kRate));
    }
    return samples;
}

// Feeds `seconds` of audio in capture-sized pieces that do not line up with packets.
std::vector<Bytes> encodeSeconds(AACEncoder& encoder, double seconds, const std::vector<double>& amplitudes,
                                 double noise = 0) {
    std::vector<Bytes> packets;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-noise, noise);
    const auto total = static_cast<std::size_t>(seconds * kRate);
    // 480 frames against 512 in a packet: the encoder has to join pieces. Pieces are always whole,
    // so a length that isn't a multiple of 480 is rounded up.
    for (std::size_t start = 0; start < total; start += 480) {
        Channels channels;
        for (double amplitude : amplitudes) {
            auto samples = tone(480, start, amplitude);
            if (noise > 0) {
                for (auto& s : samples) s += float(jitter(random));
            }
            channels.push_back(std::move(samples));
        }
        for (auto& packet : encoder.encode(pcm(channels))) packets.push_back(std::move(packet));
    }
    return packets;
}

struct Tone {
    double hz;
    double decibels; // RMS level relative to full scale
};

// Frequency from the interpolated rising zero crossings; level from the RMS of the same span.
Tone measure(const std::vector<float>& samples, std::size_t from) {
    std::vector<double> crossings;
    double energy = 0;
    // Starts one sample late because each step looks back at the previous one. samples must be
    // longer than from + 1, or the count in the RMS below is zero or wraps round.
    for (std::size_t i = from + 1; i < samples.size(); ++i) {
        energy += double(samples[i]) * samples[i];
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // The samples before and after the crossing give its place between them: -0.1 followed
            // by 0.3 crosses 0.25 of the way, since -0.1 / (-0.1 - 0.3) = 0.25.
            crossings.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
        }
    }
    const double rms = std::sqrt(energy / double(samples.size() - from - 1));
    if (crossings.size() < 2) return {0, 20 * std::log10(rms)};
    // n crossings span n - 1 periods: 11 crossings over 480 samples give 10 * 48000 / 480 = 1000
    // Hz.
    return {double(crossings.size() - 1) * kRate / (crossings.back() - crossings.front()), 20 * std::log10(rms)};
}

// A sine's RMS is its amplitude divided by the square root of two, so 0.5 gives about -9.03 dB and
// 0.25 about -15.05 dB.
double decibelsOfSine(double amplitude) { return 20 * std::log10(amplitude / std::sqrt(2.0)); }

Channels decodeAll(AACDecoder& decoder, const std::vector<Bytes>& packets) {
    Channels out(decoder.outputFormat().channelCount);
    for (const auto& packet : packets) {
        auto buffer = decoder.decode(packet);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one. A missing buffer is reported and skipped, leaving the output
        // shorter.
        EXPECT_TRUE(buffer);
        if (!buffer) continue;
        EXPECT_EQ(buffer->frameLength(), decoder.framesPerPacket());
        for (std::uint32_t c = 0; c < out.size(); ++c) {
            auto samples = buffer->floatChannel(c).first(buffer->frameLength());
            out[c].insert(out[c].end(), samples.begin(), samples.end());
        }
    }
    return out;
}

// An independent decoder: libavcodec's own AAC decoder, set up from the AudioSpecificConfig alone.
class LibavcodecAAC {
public:
    explicit LibavcodecAAC(const Bytes& config) {
        const AVCodec* codec = avcodec_find_decoder_by_name("aac");
        context_ = avcodec_alloc_context3(codec);
        // libavcodec may read past the end of extradata, so it needs zeroed padding there. It
        // comes from av_mallocz because avcodec_free_context releases it with the context.
        context_->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context_->extradata, config.data(), config.size());
        context_->extradata_size = static_cast<int>(config.size());
        opened_ = avcodec_open2(context_, codec, nullptr) == 0;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~LibavcodecAAC() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    LibavcodecAAC(const LibavcodecAAC&) = delete;
    LibavcodecAAC& operator=(const LibavcodecAAC&) = delete;

    bool opened() const { return opened_; }
    const AVCodecContext& context() const { return *context_; }

    Channels decodeAll(const std::vector<Bytes>& packets, std::vector<int>& frameSizes) {
        Channels out;
        for (const auto& packet : packets) {
            // av_new_packet adds the padding the decoder needs and makes the data
            // reference-counted, so the packet can be unreferenced straight after sending, whether
            // or not the decoder took it.
            if (av_new_packet(packet_, static_cast<int>(packet.size())) != 0) return out;
            std::memcpy(packet_->data, packet.data(), packet.size());
            const int sent = avcodec_send_packet(context_, packet_);
            av_packet_unref(packet_);
            EXPECT_EQ(sent, 0);
            // Sending and receiving are separate in libavcodec, so this takes frames until none is
            // ready. frameSizes gets one entry per frame, which lets the caller compare their
            // number with that of the packets.
            while (avcodec_receive_frame(context_, frame_) == 0) {
                EXPECT_EQ(frame_->format, AV_SAMPLE_FMT_FLTP);
                out.resize(std::size_t(frame_->ch_layout.nb_channels));
                frameSizes.push_back(frame_->nb_samples);
                for (std::size_t c = 0; c < out.size(); ++c) {
                    const auto* samples = reinterpret_cast<const float*>(frame_->extended_data[c]);
                    out[c].insert(out[c].end(), samples, samples + frame_->nb_samples);
                }
                av_frame_unref(frame_);
            }
        }
        return out;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool opened_ = false;
};

// Reads an AudioSpecificConfig's leading fields, bit by bit.
struct ConfigFields {
    unsigned objectType, sampleRateIndex, channelConfiguration, frameLengthFlag, lowDelaySBR;
};
ConfigFields readConfig(const Bytes& config) {
    std::size_t position = 0;
    // Takes the highest bit of a byte first and moves position along for the next call, so the
    // fields must be read in their stored order. Position 9 is byte 1, shifted right by 6. at()
    // throws if the configuration ends too soon.
    auto bits = [&](int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++position) {
            value = (value << 1) | ((config.at(position / 8) >> (7 - position % 8)) & 1);
        }
        return value;
    };
    ConfigFields fields{};
    fields.objectType = bits(5);
    // Types above 30 don't fit in five bits: 31 says that six more follow, so 39 is stored as 31
    // and then 7.
    if (fields.objectType == 31) fields.objectType = 32 + bits(6);
    // An index of 15 would be followed by the rate itself in 24 bits and shift the later fields,
    // so this reading holds for rates with an index, such as 48 kHz.
    fields.sampleRateIndex = bits(4);
    fields.channelConfiguration = bits(4);
    fields.frameLengthFlag = bits(1);
    bits(3); // resilience flags
    fields.lowDelaySBR = bits(1);
    return fields;
}

TEST(AACCodec, StereoToneSurvivesOurDecoderAndLibavcodec) {
    AACEncoder encoder(2, 128000, kRate);
    const AudioStreamFormat& format = encoder.format();
    EXPECT_EQ(format.sampleRate, kRate);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.framesPerPacket, 512);
    EXPECT_EQ(encoder.framesPerPacket(), 512u);
    ASSERT_TRUE(format.magicCookie);
    EXPECT_EQ(format.magicCookie->at(0), 0x03); // the descriptor form

    auto config = AudioCookie::audioSpecificConfig(*format.magicCookie);
    ASSERT_TRUE(config);
    const ConfigFields fields = readConfig(*config);
    EXPECT_EQ(fields.objectType, 39u);          // AAC-ELD
    EXPECT_EQ(fields.sampleRateIndex, 3u);      // 48 kHz
    EXPECT_EQ(fields.channelConfiguration, 2u); // stereo
    EXPECT_EQ(fields.frameLengthFlag, 0u);      // 512 frames
    EXPECT_EQ(fields.lowDelaySBR, 0u);          // no SBR

    const std::vector<double> amplitudes{0.5, 0.25}; // different levels show a swap or a mix
    const auto packets = encodeSeconds(encoder, 1.0, amplitudes);
    // 48,000 frames hold 93 whole packets of 512, with 384 frames left over; 90 leaves a little
    // slack.
    ASSERT_GE(packets.size(), 90u);
    for (const auto& packet : packets) {
        EXPECT_GE(packet.size(), 1u);
        EXPECT_LE(packet.size(), 1536u);
    }

    AACDecoder ours(format);
    const Channels decoded = decodeAll(ours, packets);

    // Without a cookie the decoder builds the same configuration from the stream's parameters.
    AACDecoder fromParameters(AudioStreamFormat{kRate, 2, 512, std::nullopt});
    // Exact equality of the samples is fair: the same decoder with the same configuration does the
    // same arithmetic, so a difference points to the configuration.
    EXPECT_EQ(decodeAll(fromParameters, packets), decoded);

    LibavcodecAAC reference(*config);
    ASSERT_TRUE(reference.opened());
    std::vector<int> frameSizes;
    const Channels independent = reference.decodeAll(packets, frameSizes);
    EXPECT_EQ(reference.context().profile, FF_PROFILE_AAC_ELD);
    EXPECT_EQ(reference.context().ch_layout.nb_channels, 2);
    ASSERT_EQ(frameSizes.size(), packets.size());
    for (int size : frameSizes) EXPECT_EQ(size, 512);

    for (const Channels* output : {&decoded, &independent}) {
        ASSERT_EQ(output->size(), 2u);
        for (std::size_t c = 0; c < 2; ++c) {
            const Tone heard = measure((*output)[c], kSettleFrames);
            EXPECT_NEAR(heard.hz, kToneHz, 1.0) << "channel " << c;
            EXPECT_NEAR(heard.decibels, decibelsOfSine(amplitudes[c]), 0.5) << "channel " << c;
        }
    }
}

TEST(AACCodec, EncoderQueuesWhatDoesNotFillAPacket) {
    AACEncoder encoder(2, 128000, kRate);
    auto first = encoder.encode(pcm({tone(1000, 0, 0.5), tone(1000, 0, 0.5)}));
    // 1000 frames are one packet of 512 and 488 left over; the next 100 make 588, which is another
    // packet and 76.
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(encoder.pendingFrames(), 488u);
    auto second = encoder.encode(pcm({tone(100, 1000, 0.5), tone(100, 1000, 0.5)}));
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(encoder.pendingFrames(), 76u);
}

TEST(AACCodec, EncoderIgnoresBuffersInAnotherLayout) {
    AACEncoder encoder(2, 128000, kRate);
    // Frames already waiting show that a refused buffer neither adds to the queue nor clears it.
    encoder.encode(pcm({tone(100, 0, 0.5), tone(100, 0, 0.5)}));
    ASSERT_EQ(encoder.pendingFrames(), 100u);

    const std::pair<const char*, PCMFormat> wrong[] = {
        {"44.1 kHz", *PCMFormat::make(44100, 2)},
        {"interleaved", *PCMFormat::make(kRate, 2, PCMSampleType::float32, true)},
        {"16-bit integers", *PCMFormat::make(kRate, 2, PCMSampleType::int16)},
    };
    for (const auto& [name, layout] : wrong) {
        PCMBuffer buffer(layout, 4096);
        buffer.setFrameLength(4096);
        EXPECT_TRUE(encoder.encode(buffer).empty()) << name;
        EXPECT_EQ(encoder.pendingFrames(), 100u) << name;
    }
}

TEST(AACCodec, MonoInputFeedsEveryChannel) {
    AACEncoder encoder(2, 128000, kRate);
    std::vector<Bytes> packets;
    for (std::size_t start = 0; start < 24000; start += 480) {
        // One channel into a two-channel encoder is taken, unlike the layouts refused above; both
        // outputs must then carry the tone at full level, not halved.
        for (auto& p : encoder.encode(pcm({tone(480, start, 0.5)}))) packets.push_back(std::move(p));
    }
    AACDecoder decoder(encoder.format());
    const Channels decoded = decodeAll(decoder, packets);
    ASSERT_EQ(decoded.size(), 2u);
    for (const auto& channel : decoded) {
        EXPECT_NEAR(measure(channel, kSettleFrames).decibels, decibelsOfSine(0.5), 0.5);
    }
}

TEST(AACCodec, EncoderRefusesUnusableParameters) {
    // NaN has its own row because comparisons with it are false, so a plain test for rate <= 0
    // would let it through.
    const std::tuple<std::int64_t, std::int64_t, double> refused[] = {
        {0, 128000, kRate},
        {-1, 128000, kRate},
        {9, 128000, kRate},
        {std::int64_t(1) << 32, 128000, kRate},
        {2, 0, kRate},
        {2, -128000, kRate},
        {2, 128000, 0},
        {2, 128000, -kRate},
        {2, 128000, std::nan("")},
        {2, 128000, 48000.5},
    };
    for (const auto& [channels, bitRate, rate] : refused) {
        EXPECT_THROW(AACEncoder(channels, bitRate, rate), AudioCodecError) << channels << " " << bitRate << " " << rate;
    }
    EXPECT_EQ(AACEncoder(1, 64000, 44100).format().channels, 1);
}

TEST(AACCodec, DecoderSetUpChecksTheStreamFormat) {
    AACEncoder encoder(2, 128000, kRate);
    const Bytes cookie = *encoder.format().magicCookie;
    const Bytes bare = *AudioCookie::audioSpecificConfig(cookie);
    const Bytes monoELD = *AudioCookie::eldConfig(kRate, 1, 512);
    const Bytes eld44k = *AudioCookie::eldConfig(44100, 2, 512);
    const Bytes lowComplexity{0x11, 0x90}; // plain AAC, 48 kHz, stereo

    struct Case {
        const char* name;
        AudioStreamFormat format;
        bool usable;
    };
    // The limits are tried from both sides: 8 channels pass and 9 don't, 4096 frames pass and 4097
    // don't. A cookie for 512 frames doesn't stop a stream that states 4096; without a cookie the
    // frame count must lead to a real configuration, so 1024 fails.
    const Case cases[] = {
        {"no channels", {kRate, 0, 512, std::nullopt}, false},
        {"nine channels", {kRate, 9, 512, std::nullopt}, false},
        {"no frames", {kRate, 2, 0, cookie}, false},
        {"4097 frames", {kRate, 2, 4097, cookie}, false},
        {"4096 frames", {kRate, 2, 4096, cookie}, true},
        {"eight channels", {kRate, 8, 512, std::nullopt}, true},
        {"mono", {kRate, 1, 512, std::nullopt}, true},
        {"bare configuration", {kRate, 2, 512, bare}, true},
        {"empty cookie", {kRate, 2, 512, Bytes{}}, false},
        {"unreadable cookie", {kRate, 2, 512, Bytes{0x03, 0x01, 0x00}}, false},
        {"cookie of another codec", {kRate, 2, 512, lowComplexity}, false},
        {"cookie with other channels", {kRate, 2, 512, monoELD}, false},
        {"cookie with another rate", {kRate, 2, 512, eld44k}, false},
        {"rate that is not a number", {std::nan(""), 2, 512, std::nullopt}, false},
        {"frames no configuration has", {kRate, 2, 1024, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        if (c.usable) {
            EXPECT_NO_THROW(AACDecoder{c.format}) << c.name;
        } else {
            EXPECT_THROW(AACDecoder{c.format}, AudioCodecError) << c.name;
        }
    }
}

TEST(AACCodec, BadPacketsGiveNothingAndTheNextPacketDecodes) {
    AACEncoder encoder(2, 128000, kRate);
    // A tone with noise on top, so that every packet is full of coded audio, not padding.
    const auto packets = encodeSeconds(encoder, 0.5, {0.3, 0.3}, 0.2);
    AACDecoder decoder(encoder.format());
    for (std::size_t i = 0; i < 10; ++i) ASSERT_TRUE(decoder.decode(packets[i]));

    std::mt19937 random(11);
    auto randomBytes = [&](std::size_t size) {
        Bytes b(size);
        for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
        return b;
    };

    std::size_t next = 10;
    // Each bad packet is followed by the next good one in stream order. 5 refused and 5 * 4 random
    // packets use numbers 10 to 34 of about 46, so adding many cases needs more audio, or at()
    // throws.
    auto expectRecovery = [&](const char* name) {
        auto good = decoder.decode(packets.at(next++));
        ASSERT_TRUE(good) << "after " << name;
        EXPECT_EQ(good->frameLength(), 512u);
    };

    // The last three are cut from real packets, so they begin validly and run out of data.
    const std::pair<const char*, Bytes> refused[] = {
        {"empty", {}},
        {"8,193 bytes", Bytes(AACDecoder::maxPacketSize + 1, 0x5a)},
        {"without its last byte", Bytes(packets[30].begin(), packets[30].end() - 1)},
        {"first half", Bytes(packets[31].begin(), packets[31].begin() + std::ptrdiff_t(packets[31].size() / 2))},
        {"one byte", Bytes(packets[32].begin(), packets[32].begin() + 1)},
    };
    for (const auto& [name, packet] : refused) {
        EXPECT_FALSE(decoder.decode(packet)) << name;
        expectRecovery(name);
    }

    // The format has no checksum: some random bytes read as a valid frame. Whatever comes out is
    // one packet's audio of the stream's shape, and the stream goes on.
    for (std::size_t size : {1u, 7u, 170u, 1536u, 8192u}) {
        for (int round = 0; round < 4; ++round) {
            // Either result is allowed, so only the shape of what comes out is checked. The fixed
            // seed keeps the bytes the same on each run.
            if (auto noise = decoder.decode(randomBytes(size))) {
                EXPECT_EQ(noise->frameLength(), 512u);
                EXPECT_EQ(noise->format(), decoder.outputFormat());
            }
            expectRecovery("random bytes");
        }
    }
}

} // namespace
