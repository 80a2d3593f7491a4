/*
 * Writes a stream segment as its big-endian wire body and reads it back. write() and read() go
 * through the fields in the same order and must change together, along with headerSize. read()
 * tests the limits on ranges and payload and throws before it calls the constructor, whose
 * preconditions on the same limits would stop the process, so a malformed datagram ends in an
 * exception.
 */
#include "Ombrel/remote/StreamSegment.hpp"

#include "Ombrel/coding/ByteOrder.hpp"
#include "Ombrel/remote/DatagramReader.hpp"
#include "Ombrel/remote/Precondition.hpp"
#include "Ombrel/remote/RemotePacketError.hpp"

namespace ombrel {

StreamSegment::StreamSegment(Flags flags, std::uint32_t seq, std::uint32_t ack, std::uint32_t window,
                             std::uint32_t timestamp, std::uint32_t timestampEcho, std::vector<SackRange> sackRanges,
                             Bytes payload)
    : flags(flags),
      seq(seq),
      ack(ack),
      window(window),
      timestamp(timestamp),
      timestampEcho(timestampEcho),
      sackRanges(std::move(sackRanges)),
      payload(std::move(payload)) {
    // `this->` matters: the parameters of the same names have already been moved from.
    precondition(this->sackRanges.size() <= maxSackRanges, "a stream segment holds at most 4 SACK ranges");
    precondition(this->payload.size() <= maxPayload, "a stream segment holds at most 1200 payload bytes");
}

void StreamSegment::write(Bytes& out) const {
    out.push_back(flags.rawValue);
    appendUInt32BigEndian(out, seq);
    appendUInt32BigEndian(out, ack);
    appendUInt32BigEndian(out, window);
    appendUInt32BigEndian(out, timestamp);
    appendUInt32BigEndian(out, timestampEcho);
    out.push_back(static_cast<std::uint8_t>(sackRanges.size()));
    for (const auto& range : sackRanges) {
        appendUInt32BigEndian(out, range.start);
        appendUInt32BigEndian(out, range.end);
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes StreamSegment::encoded() const {
    Bytes out;
    // Two ranges and 100 payload bytes reserve 22 + 16 + 100 = 138 bytes.
    out.reserve(encodedSize());
    write(out);
    return out;
}

StreamSegment StreamSegment::read(DatagramReader& reader) {
    std::uint8_t flags = reader.readUInt8();
    // Refuses bits outside the three defined flags.
    if (flags > 7) throw RemotePacketError::invalid("segment flags");
    std::uint32_t seq = reader.readUInt32();
    std::uint32_t ack = reader.readUInt32();
    std::uint32_t window = reader.readUInt32();
    std::uint32_t timestamp = reader.readUInt32();
    std::uint32_t echo = reader.readUInt32();
    std::uint8_t count = reader.readUInt8();
    // Tested before the loop, so a received count cannot ask for more than 4 ranges.
    if (count > maxSackRanges) throw RemotePacketError::invalid("too many SACK ranges");
    std::vector<SackRange> ranges;
    ranges.reserve(count);
    for (std::uint8_t i = 0; i < count; ++i) {
        std::uint32_t start = reader.readUInt32();
        std::uint32_t end = reader.readUInt32();
        ranges.push_back(SackRange{start, end});
    }
    // The body holds no payload length, so this must be the last read from the reader.
    auto rest = reader.readRemaining();
    if (rest.size() > maxPayload) throw RemotePacketError::invalid("segment too large");
    return StreamSegment(Flags{flags}, seq, ack, window, timestamp, echo, std::move(ranges),
                         Bytes(rest.begin(), rest.end()));
}

// The reader can end with the lambda because read() copies the payload into the segment.
StreamSegment::StreamSegment(std::span<const std::uint8_t> data) : StreamSegment([&] {
    DatagramReader reader(data);
    return read(reader);
}()) {}

} // namespace ombrel
