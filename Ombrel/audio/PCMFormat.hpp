#pragma once

#include "Ombrel/protocol/AudioStreamFormat.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace ombrel {

enum class PCMSampleType { float32, int16 };

// The layout of uncompressed audio: rate, channel count, sample type and whether the channels
// are interleaved in one block or kept as one block per channel.
struct PCMFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    PCMSampleType sampleType = PCMSampleType::float32;
    bool interleaved = false;

    bool operator==(const PCMFormat&) const = default;

    // None for a layout no buffer can have: no channels, or a rate that is not a positive number.
    static std::optional<PCMFormat> make(double sampleRate, std::uint32_t channelCount,
                                         PCMSampleType sampleType = PCMSampleType::float32,
                                         bool interleaved = false) {
        if (channelCount == 0 || !std::isfinite(sampleRate) || sampleRate <= 0) return std::nullopt;
        return PCMFormat{sampleRate, channelCount, sampleType, interleaved};
    }
};

// The PCM that matches a compressed stream: 32-bit floating point, one block per channel, at the
// stream's rate and channel count. None when the stream's parameters cannot describe PCM.
inline std::optional<PCMFormat> pcmFormat(const AudioStreamFormat& stream) {
    if (stream.channels < 0 || stream.channels > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return PCMFormat::make(stream.sampleRate, static_cast<std::uint32_t>(stream.channels));
}

} // namespace ombrel
