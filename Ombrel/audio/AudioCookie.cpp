/*
 * Builds and reads the configuration bytes of an AAC stream. wrap() nests an AudioSpecificConfig
 * in MPEG-4 descriptors, and audioSpecificConfig() undoes that, walking the same nesting with
 * bounds checks at each level, or accepts a bare configuration. eldConfig() writes an AAC-ELD
 * configuration bit by bit from the stream's parameters. The functions share no state, but writer
 * and reader must agree on the tags and on the fixed fields before the nested descriptors.
 */
#include "Ombrel/audio/AudioCookie.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace ombrel::AudioCookie {

namespace {

constexpr std::uint8_t kESDescriptorTag = 0x03;
constexpr std::uint8_t kDecoderConfigTag = 0x04;
constexpr std::uint8_t kDecoderSpecificInfoTag = 0x05;
constexpr std::uint8_t kSLConfigTag = 0x06;
constexpr std::uint8_t kObjectTypeMPEG4Audio = 0x40;
constexpr std::uint8_t kStreamTypeAudio = 0x05;
constexpr int kObjectTypeELD = 39;

// Sizes are written in the four-byte expandable form the platform's converter uses.
void appendDescriptor(Bytes& out, std::uint8_t tag, const Bytes& body) {
    out.push_back(tag);
    const auto size = static_cast<std::uint32_t>(body.size());
    // Seven bits go in each byte, highest first, and the top bit says that more follow: 300 = 2 *
    // 128 + 44 becomes 80 80 82 2C in hex.
    for (int shift = 21; shift >= 0; shift -= 7) {
        auto byte = static_cast<std::uint8_t>((size >> shift) & 0x7f);
        if (shift > 0) byte |= 0x80;
        out.push_back(byte);
    }
    out.insert(out.end(), body.begin(), body.end());
}

void appendUInt(Bytes& out, std::uint32_t value, int bytes) {
    // Highest byte first: 1536 in 3 bytes is 00 06 00.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Descriptor {
    std::uint8_t tag;
    std::span<const std::uint8_t> body;
};

// Reads one descriptor at `pos`; none when its header is malformed or its body runs past `data`.
std::optional<Descriptor> readDescriptor(std::span<const std::uint8_t> data, std::size_t& pos) {
    if (pos >= data.size()) return std::nullopt;
    const std::uint8_t tag = data[pos++];
    std::size_t size = 0;
    for (int i = 0;; ++i) {
        // Reaching 4 means the fourth size byte still announced another, which is refused; sizes
        // therefore stay below 2^28. Shorter forms are read too, so a single 05 means 5.
        if (i == 4 || pos >= data.size()) return std::nullopt;
        const std::uint8_t byte = data[pos++];
        size = (size << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) break;
    }
    // Compared with what remains after the header, so the body always lies inside data and pos
    // never passes its end.
    if (size > data.size() - pos) return std::nullopt;
    Descriptor d{tag, data.subspan(pos, size)};
    pos += size;
    return d;
}

// The body of the first child with `tag` among the descriptors that fill `data` exactly.
std::optional<std::span<const std::uint8_t>> findChild(std::span<const std::uint8_t> data, std::uint8_t tag) {
    std::optional<std::span<const std::uint8_t>> found;
    std::size_t pos = 0;
    // The walk goes on after a match, so a malformed later sibling still rejects the whole; of
    // duplicates the first one counts.
    while (pos < data.size()) {
        auto child = readDescriptor(data, pos);
        if (!child) return std::nullopt;
        if (child->tag == tag && !found) found = child->body;
    }
    return found;
}

std::optional<Bytes> configFromDescriptor(std::span<const std::uint8_t> cookie) {
    std::size_t pos = 0;
    auto es = readDescriptor(cookie, pos);
    // The outer descriptor must fill the cookie exactly, so trailing bytes are refused.
    if (!es || es->tag != kESDescriptorTag || pos != cookie.size()) return std::nullopt;

    auto body = es->body;
    // Two bytes of stream id and the flags byte, which says what optional fields follow.
    if (body.size() < 3) return std::nullopt;
    const std::uint8_t flags = body[2];
    std::size_t offset = 3;
    if (flags & 0x80) offset += 2; // depends on another stream
    if (flags & 0x40) {            // a URL
        if (offset >= body.size()) return std::nullopt;
        // The length byte itself plus the text: a length of 10 skips 11 bytes.
        offset += 1 + std::size_t(body[offset]);
    }
    if (flags & 0x20) offset += 2; // an OCR stream
    // The skips above may run past the end, and subspan() must not be given such an offset.
    if (offset > body.size()) return std::nullopt;

    auto decoderConfig = findChild(body.subspan(offset), kDecoderConfigTag);
    // The fixed fields take 1 byte for the object type, 1 for the stream type, 3 for the buffer
    // size and 4 for each of two bit rates, 13 in all.
    if (!decoderConfig || decoderConfig->size() < 13) return std::nullopt;
    // The stream type sits in the upper six bits: wrap() writes 0x15, and 0x15 >> 2 is 5.
    if ((*decoderConfig)[0] != kObjectTypeMPEG4Audio || ((*decoderConfig)[1] >> 2) != kStreamTypeAudio) {
        return std::nullopt;
    }
    auto info = findChild(decoderConfig->subspan(13), kDecoderSpecificInfoTag);
    if (!info || info->empty() || info->size() > maxConfigSize) return std::nullopt;
    return Bytes(info->begin(), info->end());
}

class BitWriter {
public:
    // Writes the lowest `bits` bits of value, highest first, starting a zero byte whenever the
    // last is full, so unused bits at the end stay 0. 31 in 5 bits and then 7 in 6 bits give F8
    // E0.
    void put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    // Must be the last call, since used_ keeps its count while the bytes move out.
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
    std::size_t used_ = 0;
};

// The order matters, because a rate's position is the index written to the configuration: 48000 is
// 3 and 44100 is 4.
constexpr std::array<std::uint32_t, 13> kSampleRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                     22050, 16000, 12000, 11025, 8000,  7350};

} // namespace

Bytes wrap(std::span<const std::uint8_t> audioSpecificConfig, std::uint32_t bitRate, std::uint32_t maxPacketSize) {
    // Built from the inside out, because each header needs the finished size of its body. A 4-byte
    // configuration gives 9 bytes, then 13 + 9 = 22 for the decoder config, 3 + 27 + 6 = 36 for
    // the stream and 41 for the cookie.
    Bytes decoderConfig;
    decoderConfig.push_back(kObjectTypeMPEG4Audio);
    decoderConfig.push_back(static_cast<std::uint8_t>((kStreamTypeAudio << 2) | 0x01)); // not upstream, reserved bit set
    // The field has three bytes; a larger value is held at the maximum instead of losing its top
    // bits.
    appendUInt(decoderConfig, std::min<std::uint32_t>(maxPacketSize, 0xffffff), 3);
    appendUInt(decoderConfig, bitRate, 4); // maximum
    appendUInt(decoderConfig, bitRate, 4); // average
    appendDescriptor(decoderConfig, kDecoderSpecificInfoTag,
                     Bytes(audioSpecificConfig.begin(), audioSpecificConfig.end()));

    Bytes es{0x00, 0x00, 0x00}; // stream id 0, no flags
    appendDescriptor(es, kDecoderConfigTag, decoderConfig);
    appendDescriptor(es, kSLConfigTag, Bytes{0x02}); // predefined: MP4 files

    Bytes cookie;
    appendDescriptor(cookie, kESDescriptorTag, es);
    return cookie;
}

std::optional<Bytes> audioSpecificConfig(std::span<const std::uint8_t> cookie) {
    if (cookie.empty()) return std::nullopt;
    // A bare configuration never starts with 3: that would be object type 0, which does not exist.
    if (cookie[0] == kESDescriptorTag) return configFromDescriptor(cookie);
    // Object type, rate index and channel configuration alone take 5 + 4 + 4 = 13 bits, so one
    // byte cannot be a configuration.
    if (cookie.size() < 2 || cookie.size() > maxConfigSize) return std::nullopt;
    return Bytes(cookie.begin(), cookie.end());
}

std::optional<Bytes> eldConfig(double sampleRate, std::int64_t channels, std::int64_t framesPerPacket) {
    // An unlisted rate is written in 24 bits, hence the upper bound. The finite test comes first,
    // so the later cast sees only whole numbers in range.
    if (!std::isfinite(sampleRate) || sampleRate < 1 || sampleRate >= double(1 << 24) ||
        std::floor(sampleRate) != sampleRate) {
        return std::nullopt;
    }
    int channelConfiguration;
    if (channels >= 1 && channels <= 6) {
        channelConfiguration = static_cast<int>(channels);
    } else if (channels == 8) {
        // Configuration 7 means eight channels, which is why a count of 7 is refused below.
        channelConfiguration = 7;
    } else {
        return std::nullopt;
    }
    if (framesPerPacket != 512 && framesPerPacket != 480) return std::nullopt;

    BitWriter bits;
    bits.put(31, 5); // escape: the object type follows as 32 + 6 bits
    bits.put(kObjectTypeELD - 32, 6);
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    std::uint32_t index = 0;
    while (index < kSampleRates.size() && kSampleRates[index] != rate) ++index;
    if (index < kSampleRates.size()) {
        bits.put(index, 4);
    } else {
        // Index 15 announces an explicit rate, as for 44000, which is not in the table.
        bits.put(15, 4);
        bits.put(rate, 24);
    }
    // For 48000 Hz, stereo and 512 frames the 30 bits written come out as F8 E6 40 00.
    bits.put(static_cast<std::uint32_t>(channelConfiguration), 4);
    bits.put(framesPerPacket == 480 ? 1 : 0, 1); // frame length flag
    bits.put(0, 3);                              // section, scale factor and spectral data resilience off
    bits.put(0, 1);                              // no low-delay SBR
    bits.put(0, 4);                              // no further extensions
    bits.put(0, 2);                              // error protection configuration 0
    return bits.take();
}

} // namespace ombrel::AudioCookie
