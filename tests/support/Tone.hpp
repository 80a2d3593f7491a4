#pragma once

#include "Ombrel/audio/PCMBuffer.hpp"

#include <cmath>
#include <numbers>
#include <span>

namespace velvane::testing {

// `frames` of a sine starting at frame `first`, the same in every channel.
inline ombrel::PCMBuffer sine(ombrel::PCMFormat format, std::uint32_t first, std::uint32_t frames, double hertz,
                              float amplitude) {
    ombrel::PCMBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    for (std::uint32_t c = 0; c < format.channelCount; ++c) {
        auto block = buffer.floatChannel(c);
        for (std::uint32_t f = 0; f < frames; ++f) {
            block[f] = amplitude * float(std::sin(2 * std::numbers::pi * hertz * double(first + f) / format.sampleRate));
        }
    }
    return buffer;
}

struct ToneMeasure {
    double hertz = 0; // from rising zero crossings
    double rms = 0;
};

inline ToneMeasure measureTone(std::span<const float> samples, double sampleRate) {
    if (samples.size() < 2) return {};
    int rising = 0;
    double energy = double(samples[0]) * samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) ++rising;
        energy += double(samples[i]) * samples[i];
    }
    const double n = double(samples.size());
    return {rising * sampleRate / n, std::sqrt(energy / n)};
}

} // namespace velvane::testing
