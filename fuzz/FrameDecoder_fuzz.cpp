// Arbitrary bytes fed to a frame decoder with a small limit, in arbitrary pieces. The first byte
// picks the limit, the second seeds the cutting; the decoder must return exactly the frames a
// one-piece reading finds, never crash, and keep throwing once it has thrown.

#include "Ombrel/protocol/FrameDecoder.hpp"
#include "Ombrel/protocol/FramingError.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

namespace {

struct Outcome {
    std::vector<ombrel::Bytes> frames;
    std::optional<std::int64_t> refusedLength;
    ombrel::Bytes left;
};

Outcome readAll(std::span<const std::uint8_t> stream, std::int64_t limit, std::uint32_t seed) {
    ombrel::FrameDecoder decoder(limit);
    Outcome outcome;
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t piece = seed == 0 ? stream.size() - at : 1 + (seed % 37);
        seed = seed * 1103515245u + 12345u;
        piece = std::min(piece, stream.size() - at);
        decoder.push(stream.subspan(at, piece));
        at += piece;
        try {
            while (auto frame = decoder.next()) outcome.frames.push_back(std::move(*frame));
        } catch (const ombrel::FramingError& e) {
            outcome.refusedLength = e.length();
            if (e.length() <= limit) std::abort();
            // Nothing is consumed: it keeps refusing.
            try {
                (void)decoder.next();
                std::abort();
            } catch (const ombrel::FramingError& again) {
                if (!(again == e)) std::abort();
            }
            break;
        }
    }
    auto rest = decoder.buffer();
    outcome.left.assign(rest.begin(), rest.end());
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::int64_t limit = data[0] * 4; // 0 to 1020: small enough that refusals are common
    const std::uint32_t seed = data[1] | 1u;
    auto stream = std::span<const std::uint8_t>(data + 2, size - 2);

    Outcome whole = readAll(stream, limit, 0);
    Outcome pieces = readAll(stream, limit, seed);
    // A refusal stops the piecewise reading early, with the unread rest never pushed.
    if (whole.refusedLength != pieces.refusedLength) std::abort();
    if (whole.frames != pieces.frames) std::abort();
    if (!whole.refusedLength && whole.left != pieces.left) std::abort();
    for (const auto& frame : whole.frames) {
        if (static_cast<std::int64_t>(frame.size()) > limit) std::abort();
    }
    return 0;
}
