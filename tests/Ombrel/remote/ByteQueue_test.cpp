/*
 * Exercises a queue whose bytes are addressed by absolute offset: appending moves the end,
 * discarding moves the start, and a read names a half-open range between them. The tests also look
 * at the chunks behind it, where discarded ones stay as a dead prefix until the queue compacts.
 */
#include "Ombrel/remote/ByteQueue.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace ombrel;

namespace {

// Consecutive values let a byte tell its own offset, so a read from 5 to 25 must equal
// sequence(20, 5).
Bytes sequence(std::size_t count, std::uint8_t first) {
    Bytes out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

} // namespace

TEST(ByteQueue, ReadsAcrossChunksAndReleasesFromTheFront) {
    ByteQueue queue;
    queue.append(Bytes{});
    EXPECT_EQ(queue.chunkCount(), 0u);
    EXPECT_EQ(queue.endOffset(), 0u);
    queue.append(sequence(10, 0));  // 0..9
    queue.append(sequence(10, 10)); // 10..19
    queue.append(sequence(10, 20)); // 20..29
    // The range crosses both chunk borders: 5 bytes, then 10, then 5.
    EXPECT_EQ(queue.read(5, 25), sequence(20, 5));
    EXPECT_EQ(queue.read(12, 15), sequence(3, 12));
    EXPECT_TRUE(queue.read(7, 7).empty());

    queue.discard(3); // below start after this: no-op
    queue.discard(2);
    EXPECT_EQ(queue.startOffset(), 3u);
    queue.discard(14); // inside the second chunk
    EXPECT_EQ(queue.startOffset(), 14u);
    // The first live chunk's recorded start moves from 10 to 14 with the partial discard.
    EXPECT_EQ(queue.chunkStarts()[queue.head()], 14u);
    EXPECT_EQ(queue.read(14, 30), sequence(16, 14));

    queue.discard(1000); // beyond the end: everything goes, the next byte keeps its offset
    EXPECT_EQ(queue.startOffset(), 30u);
    EXPECT_TRUE(queue.isEmpty());
    queue.append(sequence(4, 30));
    EXPECT_EQ(queue.read(30, 34), sequence(4, 30));
}

TEST(ByteQueue, CompactsOnlyWhenTheDeadPrefixIsLargeAndDominant) {
    ByteQueue queue = ByteQueue::startingAt(1000);
    // One-byte chunks make offsets count chunks, so discarding up to 1032 leaves exactly 32 dead.
    for (int i = 0; i < 40; ++i) queue.append(Bytes(1, static_cast<std::uint8_t>(i)));
    queue.discard(1000 + 32);
    EXPECT_EQ(queue.head(), 32u); // 32 dead: below the threshold
    queue.discard(1000 + 33);
    EXPECT_EQ(queue.head(), 0u); // 33 dead of 40
    EXPECT_EQ(queue.chunkCount(), 7u);
    EXPECT_EQ(queue.read(1033, 1040), sequence(7, 33));

    ByteQueue wide;
    for (int i = 0; i < 100; ++i) wide.append(Bytes(1, static_cast<std::uint8_t>(i)));
    wide.discard(40);
    EXPECT_EQ(wide.head(), 40u); // 40 dead but 60 live: kept
    EXPECT_EQ(wide.read(40, 100), sequence(60, 40));
}

TEST(ByteQueue, SharesAppendedStorage) {
    auto storage = std::make_shared<const Bytes>(sequence(8, 0));
    ByteQueue queue;
    queue.append(storage);
    EXPECT_EQ(storage.use_count(), 2);
    // A single dead chunk is too few to compact, yet its storage must be released at once.
    queue.discard(8);
    EXPECT_EQ(storage.use_count(), 1);
}

TEST(ByteQueueDeathTest, ReadOutsideTheQueueStops) {
    ByteQueue queue;
    queue.append(sequence(4, 0));
    queue.discard(2);
    // Offsets 2 and 3 are live. The reads start too early, end too late, and run backwards inside
    // the live range.
    EXPECT_DEATH(queue.read(1, 3), "");
    EXPECT_DEATH(queue.read(2, 5), "");
    EXPECT_DEATH(queue.read(3, 2), "");
}
