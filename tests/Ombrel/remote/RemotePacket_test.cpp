/*
 * Checks the wire format of remote packets by encoding, decoding and comparing, and by handing the
 * decoder datagrams built byte by byte with a single fault. The helpers write the layout out by
 * hand, so they must change together with the format. The later tests cover the values derived
 * from the shared token: the proofs carried by probes and their acknowledgements, and the starting
 * sequence numbers of each role.
 */
#include "Ombrel/remote/RemotePacket.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

namespace {

const Bytes token(16, 0x5A);

// Writes the type and then the ID as the bytes 1 to 8, which decode to 0x0102030405060708 because
// the ID is big-endian.
Bytes header(std::uint8_t type) {
    Bytes out{type};
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(i + 1));
    return out;
}

// Returns the error so that the caller can compare its kind and detail. An exception of another
// type is not caught here and fails the test.
RemotePacketError decodeError(const Bytes& datagram) {
    try {
        RemotePacket::decode(datagram);
    } catch (const RemotePacketError& error) {
        return error;
    }
    // The failure is recorded here because the value returned below is only a filler: a case that
    // expects truncated would otherwise pass on a datagram that decoded.
    ADD_FAILURE() << "decoded without an error";
    return RemotePacketError::truncated();
}

// The range count and the number of range bytes are separate arguments so that they can contradict
// each other; in a valid datagram each range takes 8 bytes. The 20 zero bytes fill the fixed
// fields between the flags and the count.
Bytes streamDatagram(std::uint8_t flags, std::uint8_t ranges, std::size_t rangeBytes, std::size_t payload) {
    Bytes out = header(RemotePacket::streamType);
    out.push_back(flags);
    out.insert(out.end(), 20, 0);
    out.push_back(ranges);
    out.insert(out.end(), rangeBytes, 0);
    out.insert(out.end(), payload, 0xAB);
    return out;
}

// Computes the proof over the same fields it stores, so the result verifies until a field is
// changed.
RemotePacket probe(RemoteRole role, bool nominate, std::uint32_t seq, std::uint64_t id = 42) {
    return RemotePacket{RemotePacket::Probe{
        id, role, nominate, seq, RemotePacket::probeProof(token, RemotePacket::probeType, id, role, nominate, seq)}};
}

} // namespace

TEST(RemotePacket, EveryKindRoundTrips) {
    // Uses four ranges, the most the decoder accepts, and the last one wraps past the top of the
    // 32-bit sequence space, so its end is smaller than its start.
    std::vector<StreamSegment::SackRange> ranges{{1, 2}, {3, 4}, {5, 6}, {0xFFFFFFF0, 7}};
    StreamSegment full(StreamSegment::Flags::fin() | StreamSegment::Flags::keepalive(), 1, 2, 3, 4, 5, ranges,
                       Bytes(1200, 0x11));
    const RemotePacket packets[] = {
        probe(RemoteRole::initiator, true, 7),
        RemotePacket{RemotePacket::ProbeAck{9, RemoteRole::responder, false, 8, Bytes(16, 3)}},
        RemotePacket{RemotePacket::Stream{0xFFFFFFFFFFFFFFFFULL, full}},
        RemotePacket{RemotePacket::Stream{1, StreamSegment(StreamSegment::Flags::none(), 0, 0, 0, 0, 0, {}, {})}},
        RemotePacket{RemotePacket::Media{5, Bytes{1}}},
        RemotePacket{RemotePacket::Keepalive{6}},
    };
    for (const auto& packet : packets) {
        Bytes wire = packet.encoded();
        EXPECT_TRUE(RemotePacket::isPacket(wire));
        EXPECT_EQ(RemotePacket::decode(wire), packet);
    }
    // The largest stream packet: 9 header bytes + 1 flags + 20 fixed fields + 1 count + 4 × 8
    // ranges + 1200 payload = 1263.
    EXPECT_EQ(packets[2].encoded().size(), 1263u);
    // A probe is 9 header bytes + 1 role + 1 nominate + 4 sequence + 16 proof = 31.
    EXPECT_EQ(packets[0].encoded().size(), 31u);
    EXPECT_EQ(packets[5].encoded().size(), 9u);
    EXPECT_EQ(packets[2].connectionID(), 0xFFFFFFFFFFFFFFFFULL);
    // A segment can also be read back alone, without the type and ID in front.
    EXPECT_EQ(StreamSegment(full.encoded()), full);
}

TEST(RemotePacket, DecoderRefusesMalformedDatagrams) {
    using E = RemotePacketError;
    Bytes probe31 = probe(RemoteRole::initiator, false, 1).encoded();
    Bytes shortProbe(probe31.begin(), probe31.end() - 1);
    Bytes longProbe = probe31;
    longProbe.push_back(0);
    // Byte 9 is the role, right after the type and ID, and byte 10 is the nominate flag. The role
    // must be 1 or 2 and the flag 0 or 1, so each value here lies just outside.
    Bytes role0 = probe31, role3 = probe31, nominate2 = probe31;
    role0[9] = 0;
    role3[9] = 3;
    nominate2[10] = 2;
    Bytes media9 = header(RemotePacket::mediaType);
    Bytes keepalive10 = header(RemotePacket::keepaliveType);
    keepalive10.push_back(0);
    // One byte short of the type and ID together, so even the header is incomplete.
    Bytes eightBytes(8, 0);
    eightBytes[0] = RemotePacket::probeType;

    // The type is judged before the length: 0xC6 with two more bytes is also too short, yet must
    // report an unknown type. A probe has one fixed length, and a byte too many is reported as
    // truncated just like one too few.
    const std::pair<Bytes, E> cases[] = {
        {{}, E::truncated()},
        {{0x00}, E::unknownType(0x00)},
        {{0xC6, 1, 2}, E::unknownType(0xC6)},
        {{0x40}, E::unknownType(0x40)},
        {eightBytes, E::truncated()},
        {shortProbe, E::truncated()},
        {longProbe, E::truncated()},
        {role0, E::invalid("role")},
        {role3, E::invalid("role")},
        {nominate2, E::invalid("probe flags")},
        {media9, E::truncated()},
        {keepalive10, E::invalid("keepalive length")},
        {streamDatagram(8, 0, 0, 0), E::invalid("segment flags")},
        {streamDatagram(0, 5, 0, 0), E::invalid("too many SACK ranges")},
        {streamDatagram(0, 2, 15, 0), E::truncated()},
        {streamDatagram(0, 0, 0, 1201), E::invalid("segment too large")},
        {header(RemotePacket::streamType), E::truncated()},
    };
    for (const auto& [datagram, expected] : cases) {
        EXPECT_EQ(decodeError(datagram), expected) << "datagram of " << datagram.size() << " bytes: " << expected.what();
    }
    // The same limits from the inside: all three flag bits, four ranges in 32 bytes and 1200
    // payload bytes are accepted, where flag 8, five ranges or 1201 bytes are refused.
    EXPECT_NO_THROW(RemotePacket::decode(streamDatagram(7, 4, 32, 1200)));
    EXPECT_NO_THROW(RemotePacket::decode(streamDatagram(0, 0, 0, 1200)));
    Bytes media10 = media9;
    media10.push_back(0x77);
    EXPECT_EQ(RemotePacket::decode(media10), (RemotePacket{RemotePacket::Media{0x0102030405060708ULL, Bytes{0x77}}}));
    EXPECT_FALSE(RemotePacket::isPacket(Bytes{}));
    EXPECT_FALSE(RemotePacket::isPacket(Bytes{0x00, 0x01}));
}

TEST(RemotePacket, ProofsBindEveryFieldAndVerifyInConstantTimeForm) {
    // Each comparison below changes exactly one input against this proof, so a field left out of
    // the computation shows up as an equal result.
    auto base = RemotePacket::probeProof(token, RemotePacket::probeType, 42, RemoteRole::initiator, false, 1);
    EXPECT_EQ(base.size(), 16u);
    EXPECT_NE(base, RemotePacket::probeProof(token, RemotePacket::probeAckType, 42, RemoteRole::initiator, false, 1));
    EXPECT_NE(base, RemotePacket::probeProof(token, RemotePacket::probeType, 43, RemoteRole::initiator, false, 1));
    EXPECT_NE(base, RemotePacket::probeProof(token, RemotePacket::probeType, 42, RemoteRole::responder, false, 1));
    EXPECT_NE(base, RemotePacket::probeProof(token, RemotePacket::probeType, 42, RemoteRole::initiator, true, 1));
    EXPECT_NE(base, RemotePacket::probeProof(token, RemotePacket::probeType, 42, RemoteRole::initiator, false, 2));
    EXPECT_NE(base, RemotePacket::probeProof(Bytes(16, 1), RemotePacket::probeType, 42, RemoteRole::initiator, false, 1));

    auto good = probe(RemoteRole::responder, true, 99);
    EXPECT_TRUE(good.verifyProof(token));
    EXPECT_FALSE(good.verifyProof(Bytes(16, 0)));
    auto tampered = good;
    // Changes the sequence number but keeps the old proof, as if the packet had been altered on
    // its way.
    std::get<RemotePacket::Probe>(tampered.kind).seq = 100;
    EXPECT_FALSE(tampered.verifyProof(token));
    // The same fields in an acknowledgement need the acknowledgement's proof.
    auto& p = std::get<RemotePacket::Probe>(good.kind);
    RemotePacket asAck{RemotePacket::ProbeAck{p.connectionID, p.role, p.nominate, p.seq, p.proof}};
    EXPECT_FALSE(asAck.verifyProof(token));
    // The resize keeps the first 15 or all 16 correct bytes, so a comparison over only the common
    // length would wrongly accept both.
    for (std::size_t length : {15u, 17u}) {
        auto wrongLength = good;
        std::get<RemotePacket::Probe>(wrongLength.kind).proof.resize(length);
        EXPECT_FALSE(wrongLength.verifyProof(token));
    }
    // Keepalives and media carry no proof, so verification has to be false for them and not true
    // for want of something to check.
    EXPECT_FALSE((RemotePacket{RemotePacket::Keepalive{42}}.verifyProof(token)));
    EXPECT_FALSE((RemotePacket{RemotePacket::Media{42, Bytes{1}}}.verifyProof(token)));
}

// Both ends compute these numbers from the token, ID and role, so they agree without sending them.
// The copied token shows that the contents count and not the buffer.
TEST(RemotePacket, InitialSequenceNumbersDifferByRoleAndAgreeAcrossEnds) {
    auto initiator = RemotePacket::initialSequenceNumber(token, 7, RemoteRole::initiator);
    auto responder = RemotePacket::initialSequenceNumber(token, 7, RemoteRole::responder);
    EXPECT_NE(initiator, responder);
    EXPECT_EQ(initiator, RemotePacket::initialSequenceNumber(Bytes(token), 7, RemoteRole::initiator));
    EXPECT_NE(initiator, RemotePacket::initialSequenceNumber(token, 8, RemoteRole::initiator));
}
