#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ombrel {

class DatagramReader;

// One segment of the reliable stream as it travels inside a stream datagram: sequence and
// acknowledgement numbers, the receive window, timestamps, selective acknowledgements and payload.
// The codec carries the numbers; their meaning belongs to ReliableStream.
struct StreamSegment {
    // Option set over the flags byte; only values 0 to 7 are valid on the wire.
    struct Flags {
        std::uint8_t rawValue = 0;

        static constexpr std::uint8_t finBit = 1;       // the sender's stream ends after this segment
        static constexpr std::uint8_t rstBit = 2;       // abort
        static constexpr std::uint8_t keepaliveBit = 4; // asks for an immediate acknowledgement

        static constexpr Flags none() { return Flags{0}; }
        static constexpr Flags fin() { return Flags{finBit}; }
        static constexpr Flags rst() { return Flags{rstBit}; }
        static constexpr Flags keepalive() { return Flags{keepaliveBit}; }

        constexpr bool contains(Flags other) const { return (rawValue & other.rawValue) == other.rawValue; }
        constexpr bool isEmpty() const { return rawValue == 0; }
        constexpr Flags operator|(Flags other) const { return Flags{static_cast<std::uint8_t>(rawValue | other.rawValue)}; }
        constexpr Flags operator&(Flags other) const { return Flags{static_cast<std::uint8_t>(rawValue & other.rawValue)}; }
        friend bool operator==(const Flags&, const Flags&) = default;
    };

    struct SackRange {
        std::uint32_t start = 0;
        std::uint32_t end = 0; // exclusive
        friend bool operator==(const SackRange&, const SackRange&) = default;
    };

    static constexpr std::size_t maxPayload = 1200;
    static constexpr std::size_t maxSackRanges = 4;
    static constexpr std::size_t headerSize = 22; // flags to range count

    // More than maxSackRanges ranges or maxPayload payload bytes stops the process.
    StreamSegment(Flags flags, std::uint32_t seq, std::uint32_t ack, std::uint32_t window, std::uint32_t timestamp,
                  std::uint32_t timestampEcho, std::vector<SackRange> sackRanges, Bytes payload);

    // Appends the body (flags to payload) to `out`.
    void write(Bytes& out) const;
    Bytes encoded() const;
    std::size_t encodedSize() const { return headerSize + 8 * sackRanges.size() + payload.size(); }

    // Parses a body; the payload takes every byte after the ranges. Throws RemotePacketError.
    static StreamSegment read(DatagramReader& reader);
    explicit StreamSegment(std::span<const std::uint8_t> data);

    Flags flags;
    std::uint32_t seq;
    std::uint32_t ack;
    std::uint32_t window;
    std::uint32_t timestamp;
    std::uint32_t timestampEcho;
    std::vector<SackRange> sackRanges;
    Bytes payload;

    friend bool operator==(const StreamSegment&, const StreamSegment&) = default;
};

} // namespace ombrel
