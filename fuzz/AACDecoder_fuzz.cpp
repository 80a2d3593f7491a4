#include "Ombrel/audio/AACDecoder.hpp"
#include "Ombrel/audio/AudioCodecError.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

// The first byte chooses the set-up: the stream's own configuration, or a cookie taken from the
// input. The rest is a run of packets, each preceded by its two-byte big-endian length.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::span<const std::uint8_t> input(data + 1, size - 1);

    ombrel::AudioStreamFormat format{48000, 2, 512, std::nullopt};
    if (data[0] & 1) {
        if (input.empty()) return 0;
        const std::size_t cookieSize = std::min<std::size_t>(input[0], input.size() - 1);
        format.magicCookie = ombrel::Bytes(input.begin() + 1, input.begin() + 1 + std::ptrdiff_t(cookieSize));
        input = input.subspan(1 + cookieSize);
    }
    if (data[0] & 2) format.channels = 1;

    std::optional<ombrel::AACDecoder> decoder;
    try {
        decoder.emplace(format);
    } catch (const ombrel::AudioCodecError&) {
        return 0;
    }
    while (input.size() >= 2) {
        const std::size_t length = std::min<std::size_t>((std::size_t(input[0]) << 8) | input[1], input.size() - 2);
        auto pcm = decoder->decode(input.subspan(2, length));
        if (pcm && (pcm->frameLength() > decoder->framesPerPacket() || pcm->format() != decoder->outputFormat())) {
            std::abort();
        }
        input = input.subspan(2 + length);
    }
    return 0;
}
