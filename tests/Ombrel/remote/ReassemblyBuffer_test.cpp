#include "Ombrel/remote/ReassemblyBuffer.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace ombrel;
using Range = ReassemblyBuffer::Range;

namespace {

// Bytes whose value tells their stream offset, so a drained stream shows any misplaced byte.
Bytes patternAt(std::uint64_t offset, std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((offset + i) * 7);
    return bytes;
}

class Reassembly : public ::testing::Test {
protected:
    ReassemblyBuffer buffer;
    std::uint64_t next = 0;

    void insert(std::uint64_t offset, std::size_t length) {
        auto bytes = patternAt(offset, length);
        buffer.insert(offset, bytes);
        expectSound();
    }
    void expectSound() const {
        auto violation = buffer.invariantViolation(next);
        EXPECT_FALSE(violation) << *violation;
    }
};

} // namespace

TEST_F(Reassembly, OverlappingArrivalsMergeIntoRangesAndDrainInOrder) {
    insert(200, 100); // [200, 300)
    insert(500, 100); // [500, 600)
    insert(250, 300); // bridges both: only the gap [300, 500) is new
    insert(520, 10);  // already held
    EXPECT_EQ(buffer.rangeCount(), 1u);
    EXPECT_EQ(buffer.byteCount(), 400);
    EXPECT_EQ(buffer.rangesToReport(4), (std::vector<Range>{{200, 600}}));

    ByteQueue readable;
    readable.append(patternAt(0, 100));
    next = buffer.drainInto(100, readable); // the gap [100, 200) is still open
    EXPECT_EQ(next, 100u);
    EXPECT_EQ(buffer.byteCount(), 400);

    readable.append(patternAt(100, 150)); // fills the gap and overlaps the held bytes
    next = buffer.drainInto(250, readable);
    EXPECT_EQ(next, 600u);
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.rangeCount(), 0u);
    EXPECT_EQ(readable.read(0, 600), patternAt(0, 600));
    expectSound();
}

TEST_F(Reassembly, ReportsTheLatestArrivalFirstThenTheHighestRanges) {
    for (std::uint64_t start : {1000u, 3000u, 5000u, 7000u, 9000u}) insert(start, 10);
    insert(3010, 5); // extends [3000, 3010)
    auto reported = buffer.rangesToReport(4);
    EXPECT_EQ(reported, (std::vector<Range>{{3000, 3015}, {9000, 9010}, {7000, 7010}, {5000, 5010}}));
    EXPECT_EQ(buffer.rangesToReport(1), (std::vector<Range>{{3000, 3015}}));
}

TEST_F(Reassembly, DroppingFromAnOffsetCutsPiecesAndRanges) {
    insert(100, 100);
    insert(300, 100);
    buffer.dropFrom(150);
    expectSound();
    EXPECT_EQ(buffer.byteCount(), 50);
    EXPECT_EQ(buffer.rangesToReport(4), (std::vector<Range>{{100, 150}}));

    ByteQueue readable = ByteQueue::startingAt(0);
    readable.append(patternAt(0, 100));
    next = buffer.drainInto(100, readable);
    EXPECT_EQ(next, 150u);
    EXPECT_EQ(readable.read(0, 150), patternAt(0, 150));
}

TEST_F(Reassembly, AHostilePeerCannotGrowTheBufferPastItsLimits) {
    // Every other byte: each arrival opens a range of its own.
    for (std::uint64_t i = 0; i < 2 * ReassemblyBuffer::maxRanges + 10; ++i) insert(10 + 2 * i, 1);
    EXPECT_EQ(buffer.rangeCount(), ReassemblyBuffer::maxRanges);
    // An arrival touching a held range still merges at the limit; one beside none is dropped.
    insert(11, 1);
    EXPECT_EQ(buffer.rangeCount(), ReassemblyBuffer::maxRanges - 1);
    insert(100'000, 1);
    EXPECT_EQ(buffer.rangeCount(), ReassemblyBuffer::maxRanges);
    insert(200'000, 1);
    EXPECT_EQ(buffer.rangeCount(), ReassemblyBuffer::maxRanges);
}

TEST_F(Reassembly, ClearForgetsEverything) {
    insert(10, 10);
    buffer.clear();
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.byteCount(), 0);
    EXPECT_TRUE(buffer.rangesToReport(4).empty());
    expectSound();
}
