// A reliable stream over two real UDP sockets on loopback, each end on its own queue of a thread
// pool.

#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/LoopbackTransfer.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

namespace {

std::uint64_t transferMegabytes() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return 20; // the instrumented builds run it smaller; the normal build carries the full 100 MB
#else
    return 100;
#endif
}

} // namespace

TEST(ReliableStreamLoopback, CarriesAHundredMegabytesByteExact) {
    ThreadPool pool(4);
    const std::uint64_t bytes = transferMegabytes() * 1'000'000;
    auto result = LoopbackTransfer::run(pool, bytes);
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.received, bytes);
    EXPECT_EQ(result.senderError, std::nullopt);
    EXPECT_EQ(result.receiverError, std::nullopt);
    std::printf("%llu MB over loopback in %.2f s (%lld segments resent, %lld timeouts)\n",
                static_cast<unsigned long long>(bytes / 1'000'000), result.seconds,
                static_cast<long long>(result.sender.retransmittedSegments),
                static_cast<long long>(result.sender.timeouts));
}
