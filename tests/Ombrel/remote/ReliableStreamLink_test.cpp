// Long transfers over a lossy, reordering, duplicating simulated link, with every invariant of both
// streams checked after every event.

#include "support/StreamTransfer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// One run: the share of packets lost, the seed for the link's random choices, and the amount sent
// in each direction.
struct LinkCase {
    double loss;
    std::uint64_t seed;
    std::uint64_t megabytes;
};

// Only the size shrinks, and only when it is above 5; loss and seed stay the same.
std::uint64_t sizeFor(const LinkCase& c) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Checking every invariant after every event is slow under a sanitizer: the instrumented builds
    // carry 5 MB each way, the normal build the full size.
    return std::min<std::uint64_t>(c.megabytes, 5);
#else
    return c.megabytes;
#endif
}

class ReliableStreamLink : public ::testing::TestWithParam<LinkCase> {};

} // namespace

// Both directions carry data at the same time, so acknowledgements and data share each link. The
// result has to show full byte counts and a close without error at both ends.
TEST_P(ReliableStreamLink, CarriesEveryByteBothWaysAndClosesCleanly) {
    const auto& c = GetParam();
    const std::uint64_t bytes = sizeFor(c) * 1'000'000;
    SimulatedLink::Conditions link;
    link.lossRate = c.loss;
    link.reorderRate = 0.02;
    link.reorderDelay = 10ms;
    link.duplicationRate = 0.01;
    link.bitsPerSecond = 50e6;
    link.delay = 20ms;
    // At 50 Mbit/s a full queue of 400,000 bytes adds 64 ms to the 20 ms delay, so a sender that
    // fills it sees its round trip grow.
    link.queueLimitBytes = 400'000;
    StreamTransfer::Options options;
    options.bytesAToB = bytes;
    options.bytesBToA = bytes;
    options.aToB = link;
    options.aToB.seed = c.seed;
    options.bToA = link;
    // A different seed for the way back, such as 7920 for seed 1, keeps the two directions from
    // making the same choices.
    options.bToA.seed = c.seed * 7919 + 1;
    options.checkInvariants = true;

    auto result = StreamTransfer::run(options);
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.a.received, bytes);
    EXPECT_EQ(result.b.received, bytes);
    EXPECT_TRUE(result.a.closed && result.b.closed);
    EXPECT_EQ(result.a.closeError, std::nullopt);
    EXPECT_EQ(result.b.closeError, std::nullopt);
    // Without loss nothing is claimed about resending, since reordering or a full queue could
    // still cause it.
    if (c.loss > 0) {
        EXPECT_GT(result.a.statistics.retransmittedSegments, 0);
    }
    RecordProperty("virtualSeconds", std::to_string(toSeconds(result.elapsed)));
    std::printf("loss %.0f%%: %llu MB each way in %.1f virtual s, %llu events, %lld/%lld resent, %lld/%lld timeouts\n",
                c.loss * 100, static_cast<unsigned long long>(bytes / 1'000'000), toSeconds(result.elapsed),
                static_cast<unsigned long long>(result.events),
                static_cast<long long>(result.a.statistics.retransmittedSegments),
                static_cast<long long>(result.b.statistics.retransmittedSegments),
                static_cast<long long>(result.a.statistics.timeouts),
                static_cast<long long>(result.b.statistics.timeouts));
}

// The percentage becomes part of the test name, which must be unique. The cast drops fractions, so
// 0.01 and 0.015 would both be named loss1.
INSTANTIATE_TEST_SUITE_P(LossRates, ReliableStreamLink,
                         ::testing::Values(LinkCase{0.0, 1, 20}, LinkCase{0.01, 2, 20}, LinkCase{0.05, 3, 20},
                                           LinkCase{0.20, 4, 20}),
                         [](const auto& info) { return "loss" + std::to_string(static_cast<int>(info.param.loss * 100)); });
