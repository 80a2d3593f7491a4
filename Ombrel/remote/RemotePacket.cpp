/*
 * Turns remote packets into datagrams and back, and computes the keyed values that belong to them.
 * A datagram starts with the type byte and the big-endian connection ID; encoded and decode then
 * branch on the kind for the body. Decoding checks only the form, so authenticating a probe or
 * acknowledgement takes a separate verifyProof call with the connection's token.
 */
#include "Ombrel/remote/RemotePacket.hpp"

#include "Ombrel/coding/ByteOrder.hpp"
#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/remote/DatagramReader.hpp"
#include "Ombrel/remote/Precondition.hpp"


namespace ombrel {

// The message sizes reserved below count on these lengths.
static_assert(RemotePacket::proofLabel.size() == 22);
static_assert(RemotePacket::sequenceLabel.size() == 20);

namespace {

// Probe and ProbeAck share this 22-byte body: role 1, flag 1, sequence number 4, proof 16. With
// the 9-byte header the datagram is 31 bytes.
template <class P>
void writeProbeBody(Bytes& out, const P& p) {
    precondition(p.proof.size() == RemotePacket::proofLength, "a probe proof is 16 bytes");
    out.push_back(static_cast<std::uint8_t>(p.role));
    out.push_back(p.nominate ? 1 : 0);
    appendUInt32BigEndian(out, p.seq);
    out.insert(out.end(), p.proof.begin(), p.proof.end());
}

template <class P>
P readProbeBody(DatagramReader& reader, std::uint64_t connectionID) {
    // The length must match exactly; a longer body is refused with the same error as a short one.
    if (reader.remaining() != 22) throw RemotePacketError::truncated();
    auto role = remoteRoleFromRaw(reader.readUInt8());
    if (!role) throw RemotePacketError::invalid("role");
    std::uint8_t nominate = reader.readUInt8();
    // Only 0 and 1 are accepted, so a decoded flag encodes back to the same byte.
    if (nominate > 1) throw RemotePacketError::invalid("probe flags");
    std::uint32_t seq = reader.readUInt32();
    auto proof = reader.readBytes(RemotePacket::proofLength);
    return P{connectionID, *role, nominate == 1, seq, Bytes(proof.begin(), proof.end())};
}

} // namespace

std::uint64_t RemotePacket::connectionID() const {
    return std::visit([](const auto& p) { return p.connectionID; }, kind);
}

bool RemotePacket::isPacket(std::span<const std::uint8_t> datagram) {
    // Looks at the first byte only: a keepalive with an extra byte passes here, yet decode throws
    // on it. The range test needs the type values to stay contiguous.
    return !datagram.empty() && datagram[0] >= probeType && datagram[0] <= keepaliveType;
}

Bytes RemotePacket::encoded() const {
    Bytes out;
    auto header = [&out](std::uint8_t type, std::uint64_t id) {
        out.push_back(type);
        appendUInt64BigEndian(out, id);
    };
    if (auto* probe = std::get_if<Probe>(&kind)) {
        out.reserve(headerSize + 22);
        header(probeType, probe->connectionID);
        writeProbeBody(out, *probe);
    } else if (auto* ack = std::get_if<ProbeAck>(&kind)) {
        out.reserve(headerSize + 22);
        header(probeAckType, ack->connectionID);
        writeProbeBody(out, *ack);
    } else if (auto* stream = std::get_if<Stream>(&kind)) {
        out.reserve(headerSize + stream->segment.encodedSize());
        header(streamType, stream->connectionID);
        stream->segment.write(out);
    } else if (auto* media = std::get_if<Media>(&kind)) {
        out.reserve(headerSize + media->packet.size());
        header(mediaType, media->connectionID);
        out.insert(out.end(), media->packet.begin(), media->packet.end());
    } else {
        // Only Keepalive is left here; a new kind needs its own branch, or std::get would throw.
        out.reserve(headerSize);
        header(keepaliveType, std::get<Keepalive>(kind).connectionID);
    }
    return out;
}

RemotePacket RemotePacket::decode(std::span<const std::uint8_t> datagram) {
    if (datagram.empty()) throw RemotePacketError::truncated();
    std::uint8_t type = datagram[0];
    if (type < probeType || type > keepaliveType) throw RemotePacketError::unknownType(type);
    DatagramReader reader(datagram);
    reader.readUInt8();
    std::uint64_t id = reader.readUInt64();
    switch (type) {
    case probeType:
        return RemotePacket{readProbeBody<Probe>(reader, id)};
    case probeAckType:
        return RemotePacket{readProbeBody<ProbeAck>(reader, id)};
    case streamType:
        return RemotePacket{Stream{id, StreamSegment::read(reader)}};
    case mediaType: {
        if (reader.remaining() == 0) throw RemotePacketError::truncated();
        auto rest = reader.readRemaining();
        return RemotePacket{Media{id, Bytes(rest.begin(), rest.end())}};
    }
    default:
        if (reader.remaining() != 0) throw RemotePacketError::invalid("keepalive length");
        return RemotePacket{Keepalive{id}};
    }
}

Bytes RemotePacket::probeProof(std::span<const std::uint8_t> token, std::uint8_t type, std::uint64_t connectionID,
                               RemoteRole role, bool nominate, std::uint32_t seq) {
    Bytes message;
    // Label 22, type 1, ID 8, role 1, flag 1 and sequence number 4 add up to 37. With the type
    // included, a probe and an acknowledgement whose other fields agree still get different
    // proofs.
    message.reserve(37);
    message.insert(message.end(), proofLabel.begin(), proofLabel.end());
    message.push_back(type);
    appendUInt64BigEndian(message, connectionID);
    message.push_back(static_cast<std::uint8_t>(role));
    message.push_back(nominate ? 1 : 0);
    appendUInt32BigEndian(message, seq);
    auto code = hmacSHA256(token, message);
    return Bytes(code.begin(), code.begin() + proofLength);
}

bool RemotePacket::verifyProof(std::span<const std::uint8_t> token) const {
    auto check = [&](std::uint8_t type, const auto& p) {
        Bytes expected = probeProof(token, type, p.connectionID, p.role, p.nominate, p.seq);
        // decode yields 16 bytes, but a packet built by hand may hold another length, and the loop
        // below indexes both arrays by the expected one.
        if (p.proof.size() != expected.size()) return false;
        std::uint8_t difference = 0;
        // Gathers the differing bits of every byte instead of stopping at the first mismatch.
        for (std::size_t i = 0; i < expected.size(); ++i) difference |= static_cast<std::uint8_t>(p.proof[i] ^ expected[i]);
        return difference == 0;
    };
    if (auto* probe = std::get_if<Probe>(&kind)) return check(probeType, *probe);
    if (auto* ack = std::get_if<ProbeAck>(&kind)) return check(probeAckType, *ack);
    return false;
}

std::uint32_t RemotePacket::initialSequenceNumber(std::span<const std::uint8_t> token, std::uint64_t connectionID,
                                                  RemoteRole role) {
    Bytes message;
    // Label 20, ID 8 and role 1 make 29. Either end can compute the other's starting number by
    // passing the other role.
    message.reserve(29);
    message.insert(message.end(), sequenceLabel.begin(), sequenceLabel.end());
    appendUInt64BigEndian(message, connectionID);
    message.push_back(static_cast<std::uint8_t>(role));
    auto code = hmacSHA256(token, message);
    // Takes the first four bytes of the 32-byte code, which always has them, so the result is
    // dereferenced without a check.
    return *readUInt32BigEndian(code, 0);
}

} // namespace ombrel
