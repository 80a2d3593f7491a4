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
    double hertz = 0; // from the spacing of the first and last rising zero crossing
    double rms = 0;
};

// Rising zero crossings count only after the signal went below -`hysteresis`, so the codec's faint
// noise in a silent stretch does not count as a tone.
inline ToneMeasure measureTone(std::span<const float> samples, double sampleRate, float hysteresis = 0.02f) {
    if (samples.size() < 2) return {};
    double energy = 0;
    bool below = false;
    std::size_t crossings = 0, first = 0, last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        energy += double(samples[i]) * samples[i];
        if (samples[i] < -hysteresis) below = true;
        if (below && i > 0 && samples[i - 1] < 0 && samples[i] >= 0) {
            below = false;
            if (crossings++ == 0) first = i;
            last = i;
        }
    }
    const double hertz = crossings > 1 ? double(crossings - 1) * sampleRate / double(last - first) : 0;
    return {hertz, std::sqrt(energy / double(samples.size()))};
}

} // namespace velvane::testing
