#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ombrel {

// Cuts a frame record into chunks, each the payload of one video datagram: frame identifier
// (4 bytes), chunk index (2), chunk count (2), then up to `chunkSize` bytes of the record.
namespace VideoPacketizer {

inline constexpr std::size_t defaultChunkSize = 1100;
inline constexpr std::size_t headerSize = 8;
inline constexpr std::size_t maxChunkCount = 65535;

// How many chunks a record of `recordLength` bytes needs: at least 1 (an empty record travels as
// one empty piece). Throws VideoFrameError for a chunk size of 0 or more than 65,535 chunks.
std::size_t chunkCount(std::size_t recordLength, std::size_t chunkSize = defaultChunkSize);

// Writes the 8-byte chunk header at `out`.
void writeChunkHeader(std::uint8_t* out, std::uint32_t frameID, std::uint16_t index, std::uint16_t count);

// The chunks in index order; throws like chunkCount.
std::vector<Bytes> packetize(std::uint32_t frameID, std::span<const std::uint8_t> record,
                             std::size_t chunkSize = defaultChunkSize);

} // namespace VideoPacketizer

} // namespace ombrel
