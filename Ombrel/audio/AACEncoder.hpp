#pragma once

#include "Ombrel/protocol/AudioStreamFormat.hpp"
#include "Ombrel/audio/PCMBuffer.hpp"
#include "Ombrel/audio/PCMFormat.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AACENCODER;

namespace ombrel {

// Turns the host's PCM sound into AAC-ELD packets, one packet per audio datagram. Input of any
// length is queued per channel and encoded in blocks of exactly one packet's frames; the encoder
// keeps its state from block to block and is never flushed. Not safe for concurrent use.
class AACEncoder {
public:
    // Throws AudioCodecError::unsupportedFormat for parameters the codec cannot use.
    AACEncoder(std::int64_t channels, std::int64_t bitRate, double sampleRate);
    ~AACEncoder();
    AACEncoder(const AACEncoder&) = delete;
    AACEncoder& operator=(const AACEncoder&) = delete;

    // What the phone needs to decode the packets: rate, channels, frames per packet and cookie.
    const AudioStreamFormat& format() const { return format_; }
    // 32-bit floating point, one block per channel, at the stream's rate and channel count.
    const PCMFormat& inputFormat() const { return inputFormat_; }
    std::uint32_t framesPerPacket() const { return framesPerPacket_; }

    // The packets of every whole block now queued, in order; possibly none. A buffer in any other
    // layout or rate than inputFormat() is ignored as a whole. A mono buffer feeds every channel;
    // surplus input channels are dropped.
    std::vector<Bytes> encode(const PCMBuffer& buffer);

    // Frames queued for the next block (always fewer than framesPerPacket()).
    std::size_t pendingFrames() const { return pending_.empty() ? 0 : pending_[0].size(); }

private:
    struct Closer {
        void operator()(AACENCODER* handle) const;
    };

    void convertBlock(std::vector<Bytes>& packets);

    AudioStreamFormat format_;
    std::unique_ptr<AACENCODER, Closer> converter_;
    PCMFormat inputFormat_;
    std::uint32_t framesPerPacket_ = 0;
    std::vector<std::vector<float>> pending_;
    std::vector<std::int16_t> block_; // one packet's frames, interleaved, as the codec takes them
    Bytes output_;
};

} // namespace ombrel
