#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ombrel {

// One compressed video frame as the encoder hands it to the media sender, and its byte record on
// the wire: a keyframe flag, the parameter-set count, each set behind a 2-byte length, then the
// sample data to the end. The record has no length or checksum of its own; the sealed datagrams
// that carry it protect it.
struct EncodedVideoFrame {
    static constexpr std::size_t maxParameterSets = 255;
    static constexpr std::size_t maxParameterSetLength = 65535;

    bool isKeyframe = false;
    // The decoder configuration needed to start at this frame, in the stream's order; keyframes only.
    std::vector<Bytes> parameterSets;
    // NAL units, each behind a 4-byte big-endian length.
    Bytes sampleData;

    bool operator==(const EncodedVideoFrame&) const = default;

    // The record. Throws VideoFrameError when the frame has more than 255 parameter sets or a set
    // longer than 65,535 bytes.
    Bytes serialized() const;
    // Length of serialized() without building it (no checks).
    std::size_t serializedSize() const;
    // Throws VideoFrameError when the record cannot express this frame.
    void checkRecordLimits() const;
    // Copies the record's bytes from `offset` into `out` without building the whole record: the
    // sender cuts chunks straight from the frame. The range must lie inside the record, and the
    // frame within the record's limits.
    void copyRecord(std::size_t offset, std::span<std::uint8_t> out) const;

    // Reads a record; throws CryptoError malformedPacket when it is shorter than 2 bytes or a set
    // runs past its end. Every part is copied out.
    static EncodedVideoFrame fromSerialized(std::span<const std::uint8_t> record);
};

} // namespace ombrel
