/*
 * Pins the wire form of media packets and the way MediaPacket::open refuses them. The header tests
 * compare exact bytes and then change single ones; the packet tests seal, open and check what
 * comes back. Refusals fall into two kinds: malformedPacket when the header does not parse or the
 * datagram is too short, and authenticationFailed when it is well formed but the seal does not
 * fit. openFailure turns the thrown error into a value the tables can compare.
 */
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/media/MediaPacket.hpp"
#include "Ombrel/crypto/Opener.hpp"
#include "Ombrel/crypto/Sealer.hpp"

#include <gtest/gtest.h>

#include <array>

using namespace ombrel;

namespace {

SessionKey keyOf(std::uint8_t fill) {
    std::array<std::uint8_t, SessionKey::size> bytes;
    bytes.fill(fill);
    return SessionKey(bytes);
}

// Empty means the datagram opened. Exceptions of other types pass through and fail the test.
std::optional<CryptoError::Kind> openFailure(const Bytes& datagram, const SessionKey& key) {
    try {
        MediaPacket::open(datagram, key);
        return std::nullopt;
    } catch (const CryptoError& e) {
        return e.kind();
    }
}

} // namespace

TEST(MediaPacketHeader, EncodesTheWireForm) {
    // Numbers are big-endian: 258 becomes 00 00 01 02 in bytes 4 to 7, and the sequence number
    // fills bytes 8 to 15.
    MediaPacketHeader header{MediaPacketType::video, 258, 5};
    const Bytes expected{0x52, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x05};
    EXPECT_EQ(header.encoded(), expected);
    EXPECT_EQ(MediaPacketHeader::parse(expected), header);

    MediaPacketHeader big{MediaPacketType::audio, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF};
    Bytes withTail = big.encoded();
    withTail.push_back(0x99);
    EXPECT_EQ(MediaPacketHeader::parse(withTail), big) << "bytes after the header are not examined";
}

TEST(MediaPacketHeader, ParsesOnlyValidHeaders) {
    const Bytes good = MediaPacketHeader{MediaPacketType::subscribe, 1, 2}.encoded();
    struct Case {
        std::size_t offset;
        std::uint8_t value;
        bool parses;
    };
    // Among the types, 0 and 4 lie just outside the accepted range. A reserved byte other than
    // zero still parses here; it is the seal that guards it.
    for (auto c : {Case{0, 0x53, false}, Case{1, 0x02, false}, Case{1, 0x00, false}, Case{2, 0, false},
                   Case{2, 4, false}, Case{2, 0xFF, false}, Case{2, 3, true}, Case{3, 0x07, true}}) {
        Bytes b = good;
        b[c.offset] = c.value;
        EXPECT_EQ(MediaPacketHeader::parse(b).has_value(), c.parses) << c.offset << "=" << int(c.value);
    }
    EXPECT_FALSE(MediaPacketHeader::parse(Bytes(good.begin(), good.end() - 1)));
}

TEST(MediaPacket, SubscribeIsThirtyTwoBytesAndOpens) {
    const SessionKey key = keyOf(1);
    MediaPacketHeader header{MediaPacketType::subscribe, 77, 0};
    Bytes datagram = MediaPacket::seal({}, header, key);
    ASSERT_EQ(datagram.size(), 32u);
    auto opened = MediaPacket::open(datagram, key);
    EXPECT_EQ(opened.header, header);
    EXPECT_TRUE(opened.payload.empty());
}

TEST(MediaPacket, SealingPathsAgree) {
    const SessionKey key = keyOf(3);
    const Bytes payload{1, 2, 3, 4, 5, 6, 7};
    MediaPacketHeader header{MediaPacketType::audio, 9, 123456789};
    Sealer sealer(key);
    Opener opener(key);
    Bytes oneShot = MediaPacket::seal(payload, header, key);
    EXPECT_EQ(oneShot.size(), payload.size() + MediaPacket::overhead);
    // Equal bytes from both paths mean sealing adds nothing random: key, header and payload decide
    // the whole datagram.
    EXPECT_EQ(MediaPacket::seal(payload, header, sealer), oneShot);
    auto opened = MediaPacket::open(oneShot, opener);
    EXPECT_EQ(opened.header, header);
    EXPECT_EQ(opened.payload, payload);
}

TEST(MediaPacket, RefusesChangedOrShortDatagrams) {
    const SessionKey key = keyOf(5);
    const Bytes payload(40, 0x11);
    const Bytes good = MediaPacket::seal(payload, MediaPacketHeader{MediaPacketType::video, 300, 5}, key);
    using K = CryptoError::Kind;

    struct Change {
        const char* what;
        std::size_t offset;
        std::uint8_t mask; // xor'ed into the byte
        K expected;
    };
    // The mask picks the outcome: type 2 xor 0x01 gives 3, which parses and then fails
    // authentication, while 2 xor 0x06 gives 4, which is refused before that. The seal covers the
    // header fields as well as the payload, even the reserved byte.
    for (auto c : {Change{"reserved byte 0x07", 3, 0x07, K::authenticationFailed},
                   Change{"type 2 -> 3", 2, 0x01, K::authenticationFailed},
                   Change{"session", 7, 0x01, K::authenticationFailed},
                   Change{"sequence number", 15, 0x03, K::authenticationFailed},
                   Change{"ciphertext", 20, 0x80, K::authenticationFailed},
                   Change{"tag", good.size() - 1, 0x01, K::authenticationFailed},
                   Change{"magic", 0, 0x52, K::malformedPacket}, Change{"type 2 -> 4", 2, 0x06, K::malformedPacket},
                   Change{"version", 1, 0x03, K::malformedPacket}}) {
        Bytes b = good;
        b[c.offset] ^= c.mask;
        EXPECT_EQ(openFailure(b, key), c.expected) << c.what;
    }
    EXPECT_EQ(openFailure(good, keyOf(6)), K::authenticationFailed) << "wrong key";
    // Of these lengths, 15 is one short of a header, 16 is a header with no tag, and 31 is one
    // short of the smallest datagram.
    for (std::size_t n : {0, 15, 16, 31}) {
        EXPECT_EQ(openFailure(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)), key),
                  K::malformedPacket)
            << n << " bytes";
    }
}

TEST(MediaPacket, DifferentSequenceNumbersGiveDifferentCiphertexts) {
    const SessionKey key = keyOf(7);
    const Bytes payload(64, 0x42);
    Bytes a = MediaPacket::seal(payload, MediaPacketHeader{MediaPacketType::audio, 1, 10}, key);
    Bytes b = MediaPacket::seal(payload, MediaPacketHeader{MediaPacketType::audio, 1, 11}, key);
    // The headers differ anyway, so only the bytes after the first 16 are compared.
    EXPECT_NE(Bytes(a.begin() + 16, a.end()), Bytes(b.begin() + 16, b.end()));
}
