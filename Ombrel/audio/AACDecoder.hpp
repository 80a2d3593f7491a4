#pragma once

#include "Ombrel/protocol/AudioStreamFormat.hpp"
#include "Ombrel/audio/PCMBuffer.hpp"
#include "Ombrel/audio/PCMFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct AAC_DECODER_INSTANCE;

namespace ombrel {

// The phone's side of the sound stream: turns each AAC-ELD packet back into one packet's frames
// of PCM. The decoder's state carries over from packet to packet; a lost or unreadable packet is
// simply not decoded and the next one goes on. Not safe for concurrent use.
class AACDecoder {
public:
    // Packets longer than this are refused unread.
    static constexpr std::size_t maxPacketSize = 8192;

    // Takes the stream's cookie in either of its forms, or builds the configuration from the
    // stream's parameters when it has none. Throws AudioCodecError::unsupportedFormat for 0 or more
    // than 8 channels, 0 or more than 4096 frames per packet, an unreadable cookie or a
    // configuration that is not AAC-ELD of the stream's rate and channel count.
    explicit AACDecoder(const AudioStreamFormat& format);
    ~AACDecoder();
    AACDecoder(const AACDecoder&) = delete;
    AACDecoder& operator=(const AACDecoder&) = delete;

    // 32-bit floating point, one block per channel, at the stream's rate and channel count.
    const PCMFormat& outputFormat() const { return outputFormat_; }
    std::uint32_t framesPerPacket() const { return framesPerPacket_; }

    // One packet's audio, in a buffer with room for framesPerPacket() frames; none for an empty or
    // oversized packet, one the codec cannot read, or one whose audio has other channels or rate
    // than the stream or more frames than a packet holds.
    std::optional<PCMBuffer> decode(std::span<const std::uint8_t> packet);

private:
    struct Closer {
        void operator()(AAC_DECODER_INSTANCE* handle) const;
    };

    PCMFormat outputFormat_;
    std::unique_ptr<AAC_DECODER_INSTANCE, Closer> converter_;
    std::uint32_t framesPerPacket_ = 0;
    std::vector<std::uint8_t> input_;
    std::vector<std::int16_t> output_; // the codec's interleaved output
};

} // namespace ombrel
