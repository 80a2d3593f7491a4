/*
 * Reads big-endian integers and byte ranges from a datagram, each read checking the length before
 * it moves the cursor. The spans returned are views into the received bytes, so they must not
 * outlive them.
 */
#include "Ombrel/remote/DatagramReader.hpp"

#include "Ombrel/remote/RemotePacketError.hpp"

namespace ombrel {

void DatagramReader::require(std::size_t count) const {
    // Comparing with what remains, not adding to the offset, keeps a huge count from overflowing.
    if (count > remaining()) throw RemotePacketError::truncated();
}

std::uint8_t DatagramReader::readUInt8() {
    require(1);
    return data_[offset_++];
}

std::uint16_t DatagramReader::readUInt16() {
    require(2);
    // The first byte is the high one: 0x12, 0x34 reads as 0x1234.
    std::uint16_t v = static_cast<std::uint16_t>((data_[offset_] << 8) | data_[offset_ + 1]);
    offset_ += 2;
    return v;
}

std::uint32_t DatagramReader::readUInt32() {
    require(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | data_[offset_ + i];
    offset_ += 4;
    return v;
}

std::uint64_t DatagramReader::readUInt64() {
    require(8);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | data_[offset_ + i];
    offset_ += 8;
    return v;
}

std::span<const std::uint8_t> DatagramReader::readBytes(std::ptrdiff_t count) {
    // Tested before the cast, which would turn -1 into the largest size.
    if (count < 0) throw RemotePacketError::truncated();
    require(static_cast<std::size_t>(count));
    auto out = data_.subspan(offset_, static_cast<std::size_t>(count));
    offset_ += static_cast<std::size_t>(count);
    return out;
}

std::span<const std::uint8_t> DatagramReader::readRemaining() {
    auto out = data_.subspan(offset_);
    offset_ = data_.size();
    return out;
}

} // namespace ombrel
