/*
 * Converts a frame to and from one flat record: a flag byte, a count byte, each parameter set
 * behind its 16-bit big-endian length, then the sample data. The sample data carries no length, so
 * it must come last and runs to the end of the record.
 */
#include "Ombrel/EncodedVideoFrame.hpp"

#include "Ombrel/CryptoError.hpp"
#include "Ombrel/VideoFrameError.hpp"
#include "Ombrel/coding/ByteOrder.hpp"

namespace ombrel {

std::size_t EncodedVideoFrame::serializedSize() const {
    // The 2 covers the flag and count bytes. Sets of 10 and 4 bytes with 100 bytes of samples give
    // 102 + 12 + 6 = 120.
    std::size_t n = 2 + sampleData.size();
    for (const auto& set : parameterSets) n += 2 + set.size();
    return n;
}

Bytes EncodedVideoFrame::serialized() const {
    // The count is narrowed to 8 bits and each length to 16 further down, so oversized input
    // throws before anything is written.
    if (parameterSets.size() > maxParameterSets) throw VideoFrameError::tooManyParameterSets(parameterSets.size());
    for (const auto& set : parameterSets) {
        if (set.size() > maxParameterSetLength) throw VideoFrameError::parameterSetTooLarge(set.size());
    }
    Bytes out;
    out.reserve(serializedSize());
    out.push_back(isKeyframe ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(parameterSets.size()));
    for (const auto& set : parameterSets) {
        appendUInt16BigEndian(out, static_cast<std::uint16_t>(set.size()));
        out.insert(out.end(), set.begin(), set.end());
    }
    out.insert(out.end(), sampleData.begin(), sampleData.end());
    return out;
}

EncodedVideoFrame EncodedVideoFrame::fromSerialized(std::span<const std::uint8_t> record) {
    if (record.size() < 2) throw CryptoError::malformedPacket();
    EncodedVideoFrame frame;
    // Only the lowest bit is read; the other seven are ignored.
    frame.isKeyframe = (record[0] & 1) != 0;
    const std::size_t count = record[1];
    std::size_t offset = 2;
    frame.parameterSets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto length = readUInt16BigEndian(record, offset);
        if (!length) throw CryptoError::malformedPacket();
        offset += 2;
        // A length equal to what remains is accepted and leaves the sample data empty.
        if (record.size() - offset < *length) throw CryptoError::malformedPacket();
        frame.parameterSets.emplace_back(record.begin() + static_cast<std::ptrdiff_t>(offset),
                                         record.begin() + static_cast<std::ptrdiff_t>(offset + *length));
        offset += *length;
    }
    frame.sampleData.assign(record.begin() + static_cast<std::ptrdiff_t>(offset), record.end());
    return frame;
}

} // namespace ombrel
