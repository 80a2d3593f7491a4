/*
 * Splits a record into chunks that each carry their own header, so a chunk can be placed without
 * the others. packetize first asks chunkCount for the number of pieces, so a bad chunk size or an
 * oversized record throws before any chunk is built. It then fills each chunk through
 * writeChunkHeader and a copy. Nothing is kept between calls; the caller supplies the frame
 * identifier.
 */
#include "Ombrel/media/VideoPacketizer.hpp"

#include "Ombrel/media/VideoFrameError.hpp"
#include "Ombrel/coding/ByteOrder.hpp"

#include <algorithm>

namespace ombrel::VideoPacketizer {

std::size_t chunkCount(std::size_t recordLength, std::size_t chunkSize) {
    if (chunkSize == 0) throw VideoFrameError::invalidChunkSize();
    // Rounds up without a sum that could overflow: 2,201 bytes at 1,100 per chunk give 2 + 1 = 3.
    const std::size_t count = std::max<std::size_t>(1, recordLength / chunkSize + (recordLength % chunkSize != 0));
    // Keeps index and count within their 16-bit header fields, so the casts in packetize lose
    // nothing.
    if (count > maxChunkCount) throw VideoFrameError::tooManyChunks(recordLength);
    return count;
}

void writeChunkHeader(std::uint8_t* out, std::uint32_t frameID, std::uint16_t index, std::uint16_t count) {
    storeUInt32BigEndian(out, frameID);
    out[4] = static_cast<std::uint8_t>(index >> 8);
    out[5] = static_cast<std::uint8_t>(index);
    out[6] = static_cast<std::uint8_t>(count >> 8);
    out[7] = static_cast<std::uint8_t>(count);
}

std::vector<Bytes> packetize(std::uint32_t frameID, std::span<const std::uint8_t> record, std::size_t chunkSize) {
    const std::size_t count = chunkCount(record.size(), chunkSize);
    std::vector<Bytes> chunks;
    chunks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Both ends are clamped to the record: the last chunk may be short, and an empty record
        // yields a header alone.
        const std::size_t begin = std::min(record.size(), i * chunkSize);
        const std::size_t end = std::min(record.size(), begin + chunkSize);
        Bytes chunk(headerSize + (end - begin));
        writeChunkHeader(chunk.data(), frameID, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(count));
        std::copy(record.begin() + static_cast<std::ptrdiff_t>(begin), record.begin() + static_cast<std::ptrdiff_t>(end),
                  chunk.begin() + headerSize);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

} // namespace ombrel::VideoPacketizer
