#pragma once

#include "Ombrel/audio/PCMFormat.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace ombrel {

// A block of uncompressed audio in one PCMFormat, with room for a fixed number of frames of
// which the first `frameLength()` hold audio. Samples start at zero.
class PCMBuffer {
public:
    PCMBuffer(PCMFormat format, std::uint32_t frameCapacity);

    const PCMFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames);

    // True for 32-bit floating point kept as one block per channel, the layout the codecs use.
    bool hasFloatChannelData() const;
    // One channel's `frameCapacity()` samples; empty unless hasFloatChannelData() and the channel exists.
    std::span<float> floatChannel(std::uint32_t channel);
    std::span<const float> floatChannel(std::uint32_t channel) const;

    // Every sample of the buffer in storage order, for the layouts without channel blocks too.
    std::span<float> floatSamples() { return floats_; }
    std::span<std::int16_t> int16Samples() { return int16s_; }

private:
    PCMFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<float> floats_;
    std::vector<std::int16_t> int16s_;
};

} // namespace ombrel
