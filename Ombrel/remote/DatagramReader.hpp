#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace ombrel {

// A cursor over received bytes. Every read that needs more bytes than remain throws
// RemotePacketError::truncated and leaves the cursor where it was.
class DatagramReader {
public:
    explicit DatagramReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t readUInt8();
    std::uint16_t readUInt16();
    std::uint32_t readUInt32();
    std::uint64_t readUInt64();
    std::span<const std::uint8_t> readBytes(std::ptrdiff_t count);
    std::span<const std::uint8_t> readRemaining();

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return data_.size() - offset_; }

private:
    void require(std::size_t count) const;

    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

} // namespace ombrel
