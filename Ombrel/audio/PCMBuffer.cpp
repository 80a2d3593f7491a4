/*
 * Holds a block's samples, zeroed at first, in whichever vector matches the sample type, and hands
 * out views of single channels that point into that storage.
 */
#include "Ombrel/audio/PCMBuffer.hpp"

#include <algorithm>

namespace ombrel {

PCMBuffer::PCMBuffer(PCMFormat format, std::uint32_t frameCapacity) : format_(format), frameCapacity_(frameCapacity) {
    // Widened before multiplying, so a large capacity times the channel count does not wrap at 32
    // bits.
    const std::size_t samples = std::size_t(frameCapacity) * format.channelCount;
    if (format.sampleType == PCMSampleType::float32) {
        floats_.assign(samples, 0.0f);
    } else {
        int16s_.assign(samples, 0);
    }
}

void PCMBuffer::setFrameLength(std::uint32_t frames) { frameLength_ = std::min(frames, frameCapacity_); }

bool PCMBuffer::hasFloatChannelData() const {
    return format_.sampleType == PCMSampleType::float32 && !format_.interleaved;
}

std::span<float> PCMBuffer::floatChannel(std::uint32_t channel) {
    if (!hasFloatChannelData() || channel >= format_.channelCount) return {};
    // Channels lie a full capacity apart, whatever the frame length: with room for 512 frames,
    // channel 1 starts at sample 512.
    return std::span<float>(floats_).subspan(std::size_t(channel) * frameCapacity_, frameCapacity_);
}

std::span<const float> PCMBuffer::floatChannel(std::uint32_t channel) const {
    if (!hasFloatChannelData() || channel >= format_.channelCount) return {};
    return std::span<const float>(floats_).subspan(std::size_t(channel) * frameCapacity_, frameCapacity_);
}

} // namespace ombrel
