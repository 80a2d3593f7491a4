// Cost of the control channel's message coding and framing, per message.

#include "Ombrel/protocol/ControlMessage.hpp"
#include "Ombrel/coding/Base64.hpp"
#include "Ombrel/protocol/FrameDecoder.hpp"
#include "Ombrel/protocol/Framing.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace ombrel;

namespace {

ControlMessage typicalInput() {
    return ControlMessage::Input{InputEvent::MoveBy{3.5, -2}};
}

// The first display goes in twice, once on its own and again at the head of the full list, so the
// message carries five display entries.
ControlMessage sessionReadyWithFourDisplays() {
    std::vector<DisplayInfo> displays{
        {69733382, "Built-in Retina Display", 1512, 982, true},
        {724042646, "DELL U2720Q", 3840, 2160, false},
        {2077750265, "LG UltraFine", 2560, 1440, false},
        {4128835, "Sidecar Display (AirPlay)", 1366, 1024, false},
    };
    return ControlMessage::SessionReady{
        {47470, 0x5EC0FFEE, displays[0], displays, {true, true}, {"a4:83:e7:01:02:03", "a4:83:e7:01:02:04"}}};
}

// One item is one round trip. The message is built by the caller before the loop, so only encoding
// and decoding are timed.
void encodeThenDecode(benchmark::State& state, const ControlMessage& message) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        Bytes encoded = message.encoded();
        // Counts the encoded form, so the reported rate includes whatever the coding adds to the
        // content.
        bytes += encoded.size();
        ControlMessage decoded = ControlMessage::decode(encoded);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void BM_InputMoveByEncodeDecode(benchmark::State& state) {
    encodeThenDecode(state, typicalInput());
}
BENCHMARK(BM_InputMoveByEncodeDecode);

void BM_SessionReadyEncodeDecode(benchmark::State& state) {
    encodeThenDecode(state, sessionReadyWithFourDisplays());
}
BENCHMARK(BM_SessionReadyEncodeDecode);

// A file chunk of 64 KiB, the size the sender cuts files into: through the message's own coding
// (the direct path), and through the general coding layer it must match byte for byte.
ControlMessage fileChunk64KiB() {
    Bytes data(64 * 1024);
    // Each aligned run of 256 bytes holds every byte value once, because 131 is odd, and the
    // pattern shifts by one every 512 bytes: index 1 gives 131, index 2 gives 262, cut to 6, and
    // index 512 gives 1 where index 0 gave 0.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return ControlMessage::FileChunk{12, 1ULL << 30, std::move(data)};
}

void BM_FileChunk64KiBEncodeDecode(benchmark::State& state) {
    encodeThenDecode(state, fileChunk64KiB());
}
BENCHMARK(BM_FileChunk64KiBEncodeDecode);

// Repeats the loop of encodeThenDecode with the general functions and counts bytes the same way,
// so the two chunk rates can be compared directly.
void BM_FileChunk64KiBEncodeDecodeGeneralPath(benchmark::State& state) {
    const ControlMessage message = fileChunk64KiB();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string encoded = encodeJson(message);
        bytes += encoded.size();
        ControlMessage decoded = decodeJson<ControlMessage>(encoded);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileChunk64KiBEncodeDecodeGeneralPath);

// The codec alone, each way, over the chunk's bytes (bytes processed counts the binary side).
void BM_Base64Encode64KiB(benchmark::State& state) {
    const Bytes data = std::get<ControlMessage::FileChunk>(fileChunk64KiB()).data;
    // Sized once before the loop, since encodeInto receives a bare pointer and cannot learn the
    // room behind it.
    std::string text(base64::encodedLength(data.size()), '\0');
    for (auto _ : state) {
        base64::encodeInto(data, text.data());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Base64Encode64KiB);

void BM_Base64Decode64KiB(benchmark::State& state) {
    const Bytes data = std::get<ControlMessage::FileChunk>(fileChunk64KiB()).data;
    // Encoded ahead of the loop so that only decoding is timed.
    const std::string text = base64::encode(data);
    Bytes out(data.size());
    for (auto _ : state) {
        // A rejected text marks the run as failed, so no rate is reported for it.
        if (!base64::decodeInto(text, out.data())) state.SkipWithError("not Base64");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Base64Decode64KiB);

// Framing and unframing of 64 KiB payloads, fed to the decoder in reads of `state.range(0)` bytes
// (the control connection reads at most 64 KiB at a time).
void BM_FrameUnframe64KiB(benchmark::State& state) {
    const Bytes payload(64 * 1024, 0x5A);
    const auto readSize = static_cast<std::size_t>(state.range(0));
    constexpr int framesPerIteration = 16;
    // Lives across iterations, so the decoder carries its state from one to the next. Every
    // iteration pushes whole frames only, which leaves no partial frame behind.
    FrameDecoder decoder;
    Bytes stream;
    for (auto _ : state) {
        // Clearing keeps the capacity, so later iterations append without growing the vector
        // again.
        stream.clear();
        for (int i = 0; i < framesPerIteration; ++i) {
            Bytes framed = Framing::frame(payload);
            stream.insert(stream.end(), framed.begin(), framed.end());
        }
        std::size_t frames = 0;
        for (std::size_t at = 0; at < stream.size(); at += readSize) {
            // The minimum shortens the last read when the stream is not a multiple of the read
            // size.
            auto read = std::span<const std::uint8_t>(stream).subspan(at, std::min(readSize, stream.size() - at));
            decoder.push(read);
            // A read may complete several frames or none, so the decoder is drained until it has
            // nothing more to give before the next push.
            while (auto frame = decoder.next()) {
                benchmark::DoNotOptimize(frame->data());
                ++frames;
            }
        }
        if (frames != framesPerIteration) state.SkipWithError("lost a frame");
    }
    // Counts payload bytes once, without the framing bytes, although they are both framed and
    // unframed.
    state.SetBytesProcessed(state.iterations() * framesPerIteration * static_cast<std::int64_t>(payload.size()));
    state.SetItemsProcessed(state.iterations() * framesPerIteration);
}
// 1,400-byte reads split each payload over at least 47 reads. The last size is 1,048,640 bytes, 64
// more than the 16 payloads together, so one read can span many frames.
BENCHMARK(BM_FrameUnframe64KiB)->Arg(65536)->Arg(1400)->Arg(16 * 65536 + 64);

// The floor: copying the same bytes once each way.
void BM_Copy64KiBTwice(benchmark::State& state) {
    const Bytes payload(64 * 1024, 0x5A);
    for (auto _ : state) {
        // The second vector is copied from the first, and both are allocated anew in each
        // iteration, so allocation is part of this floor.
        Bytes a(payload);
        Bytes b(a);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_Copy64KiBTwice);

} // namespace
