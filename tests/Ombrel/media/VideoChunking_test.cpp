/*
 * Checks the path of an encoded frame: serialized into a record, cut into chunks with an 8-byte
 * header, then put together again by an assembler and read back. The assembler tests feed chunks
 * in awkward orders and look at its pending map and lastCompleted as well as at the result of
 * add(), which holds a value just when that chunk completes a frame. Frame identifiers are
 * compared modulo 2^32, which decides what counts as old.
 */
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/media/EncodedVideoFrame.hpp"
#include "Ombrel/media/VideoFrameAssembler.hpp"
#include "Ombrel/media/VideoFrameError.hpp"
#include "Ombrel/media/VideoPacketizer.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace ombrel;

namespace {

// Bytes step by 7 and wrap at 256, so the pattern repeats only after 256 bytes. Chunk starts 1100
// bytes apart therefore differ by 20 (1100 * 7 modulo 256), and pieces joined in the wrong order
// show up in a comparison.
Bytes filled(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// A chunk made by hand, so tests can lie about index and count.
Bytes chunk(std::uint32_t frameID, std::uint16_t index, std::uint16_t count, Bytes piece = {0xAA}) {
    Bytes c(VideoPacketizer::headerSize);
    VideoPacketizer::writeChunkHeader(c.data(), frameID, index, count);
    c.insert(c.end(), piece.begin(), piece.end());
    return c;
}

std::vector<std::uint32_t> pendingIDs(const VideoFrameAssembler& a) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, entry] : a.pending) ids.push_back(id);
    return ids;
}

} // namespace

TEST(EncodedVideoFrame, KeyframeRecordLayoutAndChunking) {
    EncodedVideoFrame frame{true, {filled(24, 1), filled(48, 2), filled(8, 3)}, filled(3000, 4)};
    Bytes record = frame.serialized();
    // One flag byte, one count byte, three 2-byte lengths, 80 bytes of sets and 3000 of payload: 2
    // + 6 + 80 + 3000 = 3088. Lengths are big-endian, so 24 is stored as 0, 24.
    ASSERT_EQ(record.size(), 3088u);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 3);
    EXPECT_EQ(record[2], 0);
    EXPECT_EQ(record[3], 24);
    EXPECT_EQ(EncodedVideoFrame::fromSerialized(record), frame);

    auto chunks = VideoPacketizer::packetize(7, record);
    ASSERT_EQ(chunks.size(), 3u);
    // 3088 = 1100 + 1100 + 888, so only the last piece is short. The header holds the frame
    // identifier in four bytes, then index and count in two each, high byte first.
    const std::size_t pieces[] = {1100, 1100, 888};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i].size(), 8 + pieces[i]);
        EXPECT_EQ(Bytes(chunks[i].begin(), chunks[i].begin() + 8),
                  (Bytes{0, 0, 0, 7, 0, static_cast<std::uint8_t>(i), 0, 3}));
    }
}

TEST(EncodedVideoFrame, ReadsRecords) {
    struct Case {
        Bytes record;
        std::optional<EncodedVideoFrame> expected; // none: malformedPacket
    };
    // Only the lowest bit of the first byte marks a keyframe: 0x03 reads as one, 0x02 does not. In
    // the third record the first set has length 0, the second holds 0x41, and whatever follows the
    // sets is the payload.
    const Case cases[] = {
        {{0x01, 0x00}, EncodedVideoFrame{true, {}, {}}},
        {{0x02, 0x00, 0x09}, EncodedVideoFrame{false, {}, {0x09}}},
        {{0x03, 0x02, 0x00, 0x00, 0x00, 0x01, 0x41, 0x42}, EncodedVideoFrame{true, {{}, {0x41}}, {0x42}}},
        {{0x00, 0x01, 0x00, 0x05, 0x41, 0x42}, std::nullopt}, // the set claims 5 bytes, 2 remain
        {{0x00, 0x01, 0x00}, std::nullopt},                   // length cut short
        {{0x00}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(EncodedVideoFrame::fromSerialized(c.record), *c.expected);
        } else {
            // EXPECT_THROW would check the type alone; the catch also lets the test compare the
            // kind of the error.
            try {
                EncodedVideoFrame::fromSerialized(c.record);
                ADD_FAILURE() << "record of " << c.record.size() << " bytes was accepted";
            } catch (const CryptoError& e) {
                EXPECT_EQ(e.kind(), CryptoError::Kind::malformedPacket);
            }
        }
    }
}

TEST(EncodedVideoFrame, RefusesFramesTheRecordCannotExpress) {
    // The set count has one byte and each set length two, so 256 sets or a set of 65536 bytes
    // cannot be written. The largest values that fit, 255 sets of 65535 bytes, must survive the
    // round trip.
    EncodedVideoFrame many{true, std::vector<Bytes>(256, Bytes{1}), {}};
    EXPECT_THROW(many.serialized(), VideoFrameError);
    EncodedVideoFrame longSet{true, {Bytes(65536)}, {}};
    EXPECT_THROW(longSet.serialized(), VideoFrameError);
    EncodedVideoFrame edge{true, std::vector<Bytes>(255, Bytes(65535)), {}};
    EXPECT_EQ(EncodedVideoFrame::fromSerialized(edge.serialized()), edge);
}

TEST(VideoPacketizer, ChunkCounts) {
    struct Case {
        std::size_t length, chunkSize, count;
    };
    // The count is the length divided by the chunk size, rounded up, but at least 1, so that an
    // empty record still sends something. It may not pass 65535, the most the 16-bit count field
    // can hold.
    for (const auto& c : {Case{0, 1100, 1}, Case{1, 1100, 1}, Case{1100, 1100, 1}, Case{1101, 1100, 2},
                          Case{65535, 1, 65535}, Case{65535 * 1100, 1100, 65535}}) {
        EXPECT_EQ(VideoPacketizer::chunkCount(c.length, c.chunkSize), c.count) << c.length;
    }
    EXPECT_THROW(VideoPacketizer::chunkCount(65536, 1), VideoFrameError);
    EXPECT_THROW(VideoPacketizer::chunkCount(10, 0), VideoFrameError);

    auto empty = VideoPacketizer::packetize(1, {});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], (Bytes{0, 0, 0, 1, 0, 0, 0, 1}));
    auto two = VideoPacketizer::packetize(2, filled(1101, 0));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].size(), 9u);
}

TEST(VideoFrameAssembler, RebuildsShuffledAndDuplicatedChunks) {
    Bytes record = filled(2500, 9);
    auto chunks = VideoPacketizer::packetize(5, record);
    ASSERT_EQ(chunks.size(), 3u);
    VideoFrameAssembler a(8);
    // The repeated last chunk must not count as the missing third one, or the frame would be
    // delivered with a hole at index 1.
    EXPECT_FALSE(a.add(chunks[2]));
    EXPECT_FALSE(a.add(chunks[0]));
    EXPECT_FALSE(a.add(chunks[2]));
    auto done = a.add(chunks[1]);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->frameID, 5u);
    EXPECT_EQ(done->record, record);
    EXPECT_TRUE(a.pending.empty());
    EXPECT_EQ(a.lastCompleted, 5u);
    EXPECT_FALSE(a.add(chunks[0])) << "a delivered frame is never delivered again";
    // A late copy must not open a new entry either, since that frame could never be completed.
    EXPECT_TRUE(a.pending.empty());
}

TEST(VideoFrameAssembler, KeepsFirstCopyOfARepeatedChunk) {
    VideoFrameAssembler a(8);
    a.add(chunk(1, 0, 2, {1, 2}));
    a.add(chunk(1, 0, 2, {9, 9}));
    auto done = a.add(chunk(1, 1, 2, {3}));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->record, (Bytes{1, 2, 3}));
}

TEST(VideoFrameAssembler, DropsMalformedAndInconsistentChunks) {
    VideoFrameAssembler a(8);
    // Three ways to be malformed: one byte less than a header, a count of zero, and an index equal
    // to the count. None may leave a pending entry behind.
    EXPECT_FALSE(a.add(Bytes(7, 0)));
    EXPECT_FALSE(a.add(chunk(1, 0, 0)));
    EXPECT_FALSE(a.add(chunk(1, 3, 3)));
    EXPECT_TRUE(a.pending.empty());
    EXPECT_FALSE(a.add(chunk(1, 0, 3)));
    EXPECT_FALSE(a.add(chunk(1, 1, 4))) << "the first chunk seen fixes the count";
    // The refused chunk is not counted, so the frame still needs indexes 1 and 2 of its original
    // three.
    EXPECT_EQ(a.pending.at(1).received, 1u);
    EXPECT_FALSE(a.add(chunk(1, 1, 3)));
    EXPECT_TRUE(a.add(chunk(1, 2, 3)));
}

TEST(VideoFrameAssembler, CompletingAFrameDiscardsOlderOnes) {
    VideoFrameAssembler a(8);
    a.add(chunk(10, 0, 2));
    a.add(chunk(11, 0, 2));
    a.add(chunk(13, 0, 2));
    // A count of 1 completes frame 12 at once. Frames 10 and 11 are older and go; 13 is newer and
    // stays.
    ASSERT_TRUE(a.add(chunk(12, 0, 1)));
    EXPECT_EQ(pendingIDs(a), std::vector<std::uint32_t>{13});
    EXPECT_FALSE(a.add(chunk(11, 1, 2))) << "overtaken";
    EXPECT_EQ(pendingIDs(a), std::vector<std::uint32_t>{13});
}

TEST(VideoFrameAssembler, FrameIdentifiersWrap) {
    // The difference is taken modulo 2^32: 0 - 4294967295 gives 1, so 0 is newer. At exactly 2^31
    // neither side is newer than the other.
    EXPECT_TRUE(VideoFrameAssembler::isNewer(0, 4294967295u));
    EXPECT_FALSE(VideoFrameAssembler::isNewer(4294967295u, 0));
    EXPECT_FALSE(VideoFrameAssembler::isNewer(0x80000000u, 0)) << "a difference of 2^31 is not newer";
    EXPECT_FALSE(VideoFrameAssembler::isNewer(0, 0x80000000u));
    EXPECT_FALSE(VideoFrameAssembler::isNewer(5, 5));

    VideoFrameAssembler a(8);
    ASSERT_TRUE(a.add(chunk(4294967295u, 0, 1)));
    EXPECT_TRUE(a.add(chunk(0, 0, 1)));
    EXPECT_EQ(a.lastCompleted, 0u);
}

TEST(VideoFrameAssembler, OverflowRemovesTheOldestPendingFrame) {
    struct Case {
        std::uint32_t added;
        std::uint32_t removed;
    };
    // With eight frames pending, adding 9 pushes out 1. Adding 0 makes 0 itself the oldest, so the
    // newcomer is the one removed and frames 1 to 8 stay.
    for (auto c : {Case{9, 1}, Case{0, 0}}) {
        VideoFrameAssembler a(8);
        for (std::uint32_t id = 1; id <= 8; ++id) a.add(chunk(id, 0, 2));
        a.add(chunk(c.added, 0, 3));
        EXPECT_EQ(a.pending.size(), 8u);
        EXPECT_FALSE(a.pending.contains(c.removed)) << "adding " << c.added;
    }
}
