// Batched sending into a socket whose peer reads slowly or not at all. A datagram socket pair
// stands in for the media socket: its sender sees a full buffer as soon as the peer's queue is
// full, as a UDP socket does when the network cannot keep up.

#include "Ombrel/media/DatagramBatch.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

struct SocketPair {
    int sender = -1;
    int receiver = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
        sender = fds[0];
        receiver = fds[1];
        int small = 4096;
        ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ~SocketPair() {
        if (sender >= 0) ::close(sender);
        if (receiver >= 0) ::close(receiver);
    }
};

std::vector<Bytes> datagrams(std::size_t count) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(Bytes(1000, static_cast<std::uint8_t>(i)));
    return out;
}

} // namespace

TEST(DatagramBatch, AFullBufferIsWaitedOutWhileThePeerDrainsIt) {
    SocketPair pair;
    const auto all = datagrams(500); // far more than the peer's queue holds
    std::vector<Bytes> received;
    std::thread reader([&] {
        std::uint8_t buffer[2048];
        while (received.size() < all.size()) {
            const ssize_t n = ::recv(pair.receiver, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.emplace_back(buffer, buffer + n);
        }
    });
    // Patience far beyond what draining takes: every datagram goes, in order.
    EXPECT_EQ(sendDatagramBatch(pair.sender, nullptr, 0, all, 60s), all.size());
    reader.join();
    EXPECT_EQ(received, all);
}

TEST(DatagramBatch, AStalledPeerCostsAtMostThePatienceAndDropsTheRest) {
    for (auto patience : {0ms, 20ms}) {
        SCOPED_TRACE(patience.count());
        SocketPair pair;
        const auto all = datagrams(500);
        const std::size_t taken = sendDatagramBatch(pair.sender, nullptr, 0, all, patience);
        EXPECT_GT(taken, 0u);
        EXPECT_LT(taken, all.size());
        // What went is the start of the batch, in order.
        std::uint8_t buffer[2048];
        for (std::size_t i = 0; i < taken; ++i) {
            ASSERT_EQ(::recv(pair.receiver, buffer, sizeof buffer, MSG_DONTWAIT), 1000);
            ASSERT_EQ(buffer[0], static_cast<std::uint8_t>(i));
        }
        EXPECT_LT(::recv(pair.receiver, buffer, sizeof buffer, MSG_DONTWAIT), 0);
    }
    // A closed descriptor ends the batch at once.
    EXPECT_EQ(sendDatagramBatch(-1, nullptr, 0, datagrams(3), 60s), 0u);
}
