/*
 * Converts a frame to its wire record and back. The layout is written in one place, copyRecord,
 * which can produce any slice; serialized() checks the limits, sizes the buffer and asks for the
 * whole. serializedSize() has to add up the same pieces as copyRecord, and fromSerialized has to
 * read them in the same order.
 */
#include "Ombrel/media/EncodedVideoFrame.hpp"

#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/media/VideoFrameError.hpp"
#include "Ombrel/coding/ByteOrder.hpp"

#include <algorithm>
#include <cstring>

namespace ombrel {

// Sets of 10 and 4 bytes with 100 bytes of sample data give 2 + 12 + 6 + 100 = 120.
std::size_t EncodedVideoFrame::serializedSize() const {
    std::size_t n = 2 + sampleData.size();
    for (const auto& set : parameterSets) n += 2 + set.size();
    return n;
}

// The limits come from the one-byte count and two-byte lengths; the casts in copyRecord would
// silently cut off larger values.
void EncodedVideoFrame::checkRecordLimits() const {
    if (parameterSets.size() > maxParameterSets) throw VideoFrameError::tooManyParameterSets(parameterSets.size());
    for (const auto& set : parameterSets) {
        if (set.size() > maxParameterSetLength) throw VideoFrameError::parameterSetTooLarge(set.size());
    }
}

void EncodedVideoFrame::copyRecord(std::size_t offset, std::span<std::uint8_t> out) const {
    std::size_t segmentStart = 0; // record offset of the segment being walked
    std::size_t next = offset;    // record offset of the next byte to copy
    std::size_t copied = 0;
    // Treats the segments as if laid end to end and copies where they overlap the wanted range.
    // With one 4-byte set, offset 5 and 6 bytes wanted, the head (0-1) and length (2-3) are passed
    // over, the set (4-7) gives its last 3 bytes and the sample data the other 3.
    auto take = [&](std::span<const std::uint8_t> segment) {
        const std::size_t segmentEnd = segmentStart + segment.size();
        if (copied < out.size() && next < segmentEnd) {
            const std::size_t from = next - segmentStart;
            const std::size_t n = std::min(segment.size() - from, out.size() - copied);
            std::memcpy(out.data() + copied, segment.data() + from, n);
            copied += n;
            next += n;
        }
        // Advances for skipped segments too, or later offsets would be wrong.
        segmentStart = segmentEnd;
    };
    const std::uint8_t head[2] = {static_cast<std::uint8_t>(isKeyframe ? 1 : 0),
                                  static_cast<std::uint8_t>(parameterSets.size())};
    take(head);
    for (const auto& set : parameterSets) {
        if (copied == out.size()) return;
        const std::uint8_t length[2] = {static_cast<std::uint8_t>(set.size() >> 8), static_cast<std::uint8_t>(set.size())};
        take(length);
        take(set);
    }
    take(sampleData);
}

Bytes EncodedVideoFrame::serialized() const {
    checkRecordLimits();
    Bytes out(serializedSize());
    copyRecord(0, out);
    return out;
}

EncodedVideoFrame EncodedVideoFrame::fromSerialized(std::span<const std::uint8_t> record) {
    if (record.size() < 2) throw CryptoError::malformedPacket();
    EncodedVideoFrame frame;
    // Only the lowest bit counts; the others are ignored.
    frame.isKeyframe = (record[0] & 1) != 0;
    const std::size_t count = record[1];
    std::size_t offset = 2;
    frame.parameterSets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto length = readUInt16BigEndian(record, offset);
        if (!length) throw CryptoError::malformedPacket();
        offset += 2;
        // The length was just read from before `offset`, so the subtraction cannot wrap below
        // zero.
        if (record.size() - offset < *length) throw CryptoError::malformedPacket();
        frame.parameterSets.emplace_back(record.begin() + static_cast<std::ptrdiff_t>(offset),
                                         record.begin() + static_cast<std::ptrdiff_t>(offset + *length));
        offset += *length;
    }
    // Whatever follows the sets is sample data, possibly none.
    frame.sampleData.assign(record.begin() + static_cast<std::ptrdiff_t>(offset), record.end());
    return frame;
}

} // namespace ombrel
