// Speed of the AAC-ELD codec on 48 kHz stereo, as a multiple of real time ("realtime" counter:
// seconds of audio handled per second of CPU). Decoding is shown beside libavcodec's AAC decoder
// on the same packets.

#include "Ombrel/audio/AACDecoder.hpp"
#include "Ombrel/audio/AACEncoder.hpp"
#include "Ombrel/audio/AudioCookie.hpp"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

using namespace ombrel;

namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kCaptureFrames = 480; // a typical capture buffer: 10 ms
// 100 buffers of 480 frames make 48000, exactly one second at kRate. BM_Encode reports 1.0 second
// per iteration on that basis, so the three constants have to change together.
constexpr std::size_t kBuffersPerSecond = 100;

// One second of music-like input: two tones and some noise, in capture-sized buffers.
std::vector<PCMBuffer> oneSecond() {
    std::vector<PCMBuffer> buffers;
    // The fixed seed gives the same noise on each call, so the benchmarks all work from identical
    // input.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t b = 0; b < kBuffersPerSecond; ++b) {
        PCMBuffer buffer(*PCMFormat::make(kRate, 2), kCaptureFrames);
        for (std::uint32_t c = 0; c < 2; ++c) {
            auto samples = buffer.floatChannel(c);
            for (std::size_t i = 0; i < kCaptureFrames; ++i) {
                // Time counts from the start of the second, not of the buffer, so the tones run on
                // smoothly across buffers: b = 2, i = 0 gives 0.02. The second tone differs per
                // channel, and the sum stays within about 0.55.
                const double t = double(b * kCaptureFrames + i) / kRate;
                samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                   0.2 * std::sin(2 * std::numbers::pi * (c ? 1250 : 660) * t)) +
                             noise(random);
            }
        }
        buffer.setFrameLength(kCaptureFrames);
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// Takes the caller's encoder because the caller still needs its format and packet size afterwards.
// A buffer can yield any number of packets, so they are gathered into one flat list.
std::vector<Bytes> encodedSecond(AACEncoder& encoder) {
    std::vector<Bytes> packets;
    for (const auto& buffer : oneSecond()) {
        for (auto& packet : encoder.encode(buffer)) packets.push_back(std::move(packet));
    }
    return packets;
}

// Call it after the timing loop, when the iteration count is final. The rate counter divides by
// the measured time: 100 iterations of one second in 2.5 seconds show as 40.
void reportRealtime(benchmark::State& state, double audioSecondsPerIteration) {
    state.counters["realtime"] = benchmark::Counter(audioSecondsPerIteration * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_Encode(benchmark::State& state) {
    const auto input = oneSecond();
    // Input and encoder are made outside the loop, so their setup isn't timed. The encoder carries
    // its state from one iteration to the next.
    AACEncoder encoder(2, 128000, kRate);
    for (auto _ : state) {
        for (const auto& buffer : input) benchmark::DoNotOptimize(encoder.encode(buffer));
    }
    reportRealtime(state, 1.0);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
    AACEncoder encoder(2, 128000, kRate);
    const auto packets = encodedSecond(encoder);
    AACDecoder decoder(encoder.format());
    for (auto _ : state) {
        for (const auto& packet : packets) benchmark::DoNotOptimize(decoder.decode(packet));
    }
    // Counts the audio in the packets rather than assuming a full second, since the encoder isn't
    // flushed and may hold some back. 100 packets of 480 frames would give 1.0.
    reportRealtime(state, double(packets.size() * encoder.framesPerPacket()) / kRate);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_DecodeLibavcodec(benchmark::State& state) {
    AACEncoder encoder(2, 128000, kRate);
    const auto packets = encodedSecond(encoder);
    const Bytes config = *AudioCookie::audioSpecificConfig(*encoder.format().magicCookie);

    const AVCodec* codec = avcodec_find_decoder_by_name("aac");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // The packets are passed without the stream setup, so the decoder gets it here, before
    // opening. The context frees this memory itself, which is why it comes from libavutil's
    // allocator, and libavcodec requires the zeroed padding after the data.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, config.data(), config.size());
    context->extradata_size = static_cast<int>(config.size());
    if (avcodec_open2(context, codec, nullptr) != 0) {
        state.SkipWithError("libavcodec's AAC decoder did not open");
        avcodec_free_context(&context);
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        for (const auto& bytes : packets) {
            // A fresh packet is allocated and filled each time, and that work is part of the
            // measured time.
            av_new_packet(packet, static_cast<int>(bytes.size()));
            std::memcpy(packet->data, bytes.data(), bytes.size());
            avcodec_send_packet(context, packet);
            // Drops this side's reference so the packet can be reused; the decoder holds its own
            // for as long as it needs the data. The loop below then drains the frames that are
            // ready before the next packet is sent.
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) av_frame_unref(frame);
        }
    }
    reportRealtime(state, double(packets.size() * encoder.framesPerPacket()) / kRate);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}
BENCHMARK(BM_DecodeLibavcodec)->Unit(benchmark::kMillisecond);

} // namespace
