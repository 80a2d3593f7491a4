/*
 * Sends real datagrams over the loopback interface and checks that they arrive whole, in order and
 * in bounded batches, and that closing and bind errors behave. Sockets work on a thread pool and
 * post received batches to an owner queue. The queue here holds each batch until the test thread
 * runs it, so handlers run on that thread and batches can be counted. Waits are bounded, so a lost
 * datagram ends in a failed comparison and not a hang.
 */
#include "Ombrel/remote/UDPSocket.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// An owner queue that keeps each posted batch until the test runs it, so batches can be counted.
class HoldingQueue final : public Queue {
public:
    const std::string& label() const override { return label_; }
    // May be called from a pool thread while the test thread waits in runBatches, hence the lock
    // and the wake-up.
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
        cv_.notify_all();
    }
    // The delay is ignored: the work joins the held items at once, and the returned timer controls
    // nothing.
    Timer postAfter(Duration, std::function<void()> work) override {
        post(std::move(work));
        return Timer();
    }
    bool isCurrent() const override { return false; }
    const Clock& clock() const override { return clock_; }

    // Waits (bounded) until `count` batches were posted, then runs and returns them in order.
    std::size_t runBatches(std::size_t count, std::vector<std::size_t>* sizes = nullptr,
                           const std::function<std::size_t()>& delivered = {}) {
        std::unique_lock lock(mutex_);
        // After 10 s without enough batches this gives up and goes on with what there is. A return
        // of 0 therefore means nothing came, and the callers' loops stop on it.
        cv_.wait_for(lock, 10s, [&] { return items_.size() >= count; });
        std::deque<std::function<void()>> items;
        items.swap(items_);
        // Unlocked before the items run, because an item that posts more work would otherwise
        // block on the mutex this thread holds. Such work waits for the next call.
        lock.unlock();
        for (auto& item : items) {
            std::size_t before = delivered ? delivered() : 0;
            item();
            // The batch size is the growth of `delivered` while the item ran. Pass `delivered`
            // whenever `sizes` is given, because calling an empty std::function throws.
            if (sizes) sizes->push_back(delivered() - before);
        }
        return items.size();
    }

private:
    std::string label_ = "owner";
    SystemClock clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
};

struct Received {
    Bytes bytes;
    SocketAddress source;
};

} // namespace

class UDPSocketTest : public ::testing::Test {
protected:
    ThreadPool pool{2};

    // What `receiver` reads, up to `count` datagrams or until a wait brings nothing.
    static std::vector<Bytes> receive(UDPSocket& receiver, std::size_t count) {
        auto owner = std::make_shared<HoldingQueue>();
        std::vector<Bytes> got;
        receiver.start(owner, [&](Bytes bytes, SocketAddress) { got.push_back(std::move(bytes)); });
        while (got.size() < count) {
            // Each call may run several batches, so `got` can grow by more than one datagram per
            // round.
            if (owner->runBatches(1) == 0) break;
        }
        return got;
    }
};

TEST_F(UDPSocketTest, BindsAnEphemeralPortAndCarriesDatagramsInOrderInBatches) {
    auto receiver = UDPSocket::open(pool);
    auto sender = UDPSocket::open(pool);
    EXPECT_NE(receiver->localPort(), 0);
    EXPECT_NE(receiver->localPort(), sender->localPort());
    auto to = SocketAddress::ipv4(127, 0, 0, 1, receiver->localPort());
    // Everything is sent before the receiver starts, so the datagrams are already waiting and the
    // first batch can fill up.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(sender->send(Bytes(1, static_cast<std::uint8_t>(i)), to));
    EXPECT_TRUE(sender->send(Bytes{}, to));

    auto owner = std::make_shared<HoldingQueue>();
    std::vector<Received> got;
    receiver->start(owner, [&](Bytes bytes, SocketAddress source) { got.push_back({std::move(bytes), source}); });
    // A second start must not replace the first handler.
    receiver->start(owner, [&](Bytes, SocketAddress) { ADD_FAILURE() << "second handler installed"; });
    std::vector<std::size_t> sizes;
    while (got.size() < 101) {
        if (owner->runBatches(1, &sizes, [&] { return got.size(); }) == 0) break;
    }
    ASSERT_EQ(got.size(), 101u);
    ASSERT_GE(sizes.size(), 2u);
    // 101 datagrams with a limit of 64 per batch need at least two batches, and the first must be
    // full.
    EXPECT_EQ(sizes[0], 64u);
    for (std::size_t s : sizes) EXPECT_LE(s, 64u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i].bytes, Bytes(1, static_cast<std::uint8_t>(i)));
    // An empty datagram is a real one and is delivered, not taken for the end of input.
    EXPECT_TRUE(got[100].bytes.empty());
    EXPECT_EQ(got[0].source, SocketAddress::ipv4(127, 0, 0, 1, sender->localPort()));
}

TEST_F(UDPSocketTest, ABatchGoesOutInOrderWholeAndLargeDatagramsArriveWhole) {
    auto receiver = UDPSocket::open(pool);
    auto sender = UDPSocket::open(pool);
    const auto to = SocketAddress::ipv4(127, 0, 0, 1, receiver->localPort());
    // More than one system call's worth, of every size up to the largest datagram the socket reads.
    std::vector<Bytes> batch;
    // Sizes run from 1 to 1 + 99 * 97 = 9604 bytes, and each datagram is filled with its own index
    // so that a swap would show.
    for (std::size_t i = 0; i < 100; ++i) batch.emplace_back(1 + i * 97, static_cast<std::uint8_t>(i));
    batch.emplace_back(60'000, 0xEE);
    // The batch form returns how many datagrams went out, so an empty batch gives 0, and so does a
    // closed socket.
    EXPECT_EQ(sender->send(std::span<const Bytes>(batch), to), batch.size());
    EXPECT_EQ(sender->send(std::span<const Bytes>(), to), 0u);

    EXPECT_EQ(receive(*receiver, batch.size()), batch);

    sender->close();
    EXPECT_EQ(sender->send(std::span<const Bytes>(batch), to), 0u);
}

TEST_F(UDPSocketTest, RunsOfEqualDatagramsArriveAsTheSameDatagrams) {
    auto receiver = UDPSocket::open(pool);
    auto sender = UDPSocket::open(pool);
    const auto to = SocketAddress::ipv4(127, 0, 0, 1, receiver->localPort());
    // Runs longer than one send takes, a shorter datagram ending a run, an empty one, a longer one
    // after a run, and runs of another size: each sent as one buffer, each must come out whole.
    std::vector<Bytes> batch;
    auto add = [&](std::size_t count, std::size_t size) {
        for (std::size_t i = 0; i < count; ++i) {
            Bytes datagram(size);
            // The fill depends on the datagram's index and on the position in it: datagram 3
            // starts 21, 22, 23. A cut in the wrong place or two swapped neighbours of equal size
            // would therefore not compare equal.
            for (std::size_t j = 0; j < size; ++j) datagram[j] = static_cast<std::uint8_t>(batch.size() * 7 + j);
            batch.push_back(std::move(datagram));
        }
    };
    // 150 equal datagrams, then a shorter, an empty, three of the first size, a longer one and 70
    // of another size: 226 in all, with a size change at each boundary.
    add(150, 1'250);
    add(1, 100);
    add(1, 0);
    add(3, 1'250);
    add(1, 1'400);
    add(70, 900);
    EXPECT_EQ(sender->send(std::span<const Bytes>(batch), to), batch.size());

    EXPECT_EQ(receive(*receiver, batch.size()), batch);
}

TEST_F(UDPSocketTest, DualStackSocketReachesBothFamilies) {
    auto a = UDPSocket::open(pool);
    auto b = UDPSocket::open(pool);
    if (!a->isDualStack() || !b->isDualStack()) GTEST_SKIP() << "IPv6 is not available here";
    auto owner = std::make_shared<HoldingQueue>();
    std::vector<Received> got;
    b->start(owner, [&](Bytes bytes, SocketAddress source) { got.push_back({std::move(bytes), source}); });
    EXPECT_TRUE(a->send(Bytes{1}, *SocketAddress::parse("[::1]:" + std::to_string(b->localPort()))));
    // Waits for the first datagram before the second is sent, so got[0] is surely the IPv6 one.
    owner->runBatches(1);
    EXPECT_TRUE(a->send(Bytes{2}, SocketAddress::ipv4(127, 0, 0, 1, b->localPort())));
    owner->runBatches(1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].source.description(), "[::1]:" + std::to_string(a->localPort()));
    // Over IPv4 the peer shows as a plain IPv4 address, not a mapped one.
    EXPECT_EQ(got[1].source, SocketAddress::ipv4(127, 0, 0, 1, a->localPort()));
}

TEST_F(UDPSocketTest, CloseIsFinalAndIdempotent) {
    auto unused = UDPSocket::open(pool);
    unused->close(); // before start
    // Closing twice must do no harm, even on a socket that never started.
    unused->close();
    EXPECT_FALSE(unused->send(Bytes{1}, SocketAddress::ipv4(127, 0, 0, 1, 9)));

    auto socket = UDPSocket::open(pool);
    auto owner = std::make_shared<HoldingQueue>();
    socket->start(owner, [](Bytes, SocketAddress) {});
    socket->close();
    EXPECT_FALSE(socket->send(Bytes{1}, SocketAddress::ipv4(127, 0, 0, 1, 9)));
    // Starting after close must be tolerated.
    socket->start(owner, [](Bytes, SocketAddress) {});

    // The port is free again once closed.
    std::uint16_t port = socket->localPort();
    socket.reset();
    auto again = UDPSocket::open(pool, port);
    EXPECT_EQ(again->localPort(), port);
}

TEST_F(UDPSocketTest, BusyPortIsReportedAsABindError) {
    auto first = UDPSocket::open(pool);
    try {
        // `first` is still open and holds the port, so this open must throw instead of returning a
        // socket.
        UDPSocket::open(pool, first->localPort());
        FAIL() << "a second socket bound the same port";
    } catch (const UDPSocketError& error) {
        // The error names the system call that failed and keeps its errno, and its text is the
        // standard message for that code.
        EXPECT_EQ(error.call(), "bind");
        EXPECT_EQ(error.code(), EADDRINUSE);
        EXPECT_STREQ(error.what(), std::generic_category().message(EADDRINUSE).c_str());
    }
}
