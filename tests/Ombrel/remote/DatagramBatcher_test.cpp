#include "Ombrel/remote/DatagramBatcher.hpp"

#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

TEST(DatagramBatcher, WhatOneTurnAddsLeavesInOneSendWhenTheTurnEnds) {
    SimulatedClock clock;
    auto queue = clock.makeQueue("Ombrel.RemoteEndpoint");
    std::vector<std::vector<Bytes>> sends;
    std::shared_ptr<DatagramBatcher> batcher;
    const SocketAddress peer = SocketAddress::ipv4(192, 0, 2, 1, 4500);
    auto add = [&](Bytes datagram, const SocketAddress& to) { batcher->add(datagram, to); };
    batcher = DatagramBatcher::make(queue, [&](std::span<const Bytes> datagrams, const SocketAddress&) {
        sends.emplace_back(datagrams.begin(), datagrams.end());
        if (sends.size() == 1) add(Bytes{9}, peer); // a send that leads to more goes in the next one
    });

    queue->post([&] {
        for (std::uint8_t i = 1; i <= 3; ++i) add(Bytes{i}, peer);
        EXPECT_TRUE(sends.empty()) << "nothing leaves during the turn";
    });
    clock.runUntilIdle();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0], (std::vector<Bytes>{{1}, {2}, {3}}));
    EXPECT_EQ(sends[1], (std::vector<Bytes>{{9}}));

    // An explicit flush sends at once; the flush already posted then finds nothing.
    queue->post([&] {
        add(Bytes{4}, peer);
        batcher->flush();
        EXPECT_EQ(sends.size(), 3u);
    });
    clock.runUntilIdle();
    EXPECT_EQ(sends.size(), 3u);

    // A batcher let go before its turn ends sends nothing and is not kept alive.
    queue->post([&] { add(Bytes{5}, peer); });
    std::weak_ptr<DatagramBatcher> watch = batcher;
    clock.runUntilIdle(); // the add runs and posts its flush
    EXPECT_EQ(sends.size(), 4u);
    queue->post([&] {
        add(Bytes{6}, peer);
        batcher.reset();
    });
    clock.runUntilIdle();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(sends.size(), 4u);
}

TEST(DatagramBatcher, EachRunOfOneDestinationIsOneSendInOrder) {
    SimulatedClock clock;
    auto queue = clock.makeQueue("Ombrel.RemoteEndpoint");
    const SocketAddress a = SocketAddress::ipv4(192, 0, 2, 1, 4500);
    const SocketAddress b = SocketAddress::ipv4(192, 0, 2, 2, 4500);
    std::vector<std::pair<std::vector<Bytes>, SocketAddress>> sends;
    auto batcher = DatagramBatcher::make(queue, [&](std::span<const Bytes> datagrams, const SocketAddress& to) {
        sends.emplace_back(std::vector<Bytes>(datagrams.begin(), datagrams.end()), to);
    });
    // Two turns, the second with shorter datagrams than the buffers the first left behind.
    for (int turn = 0; turn < 2; ++turn) {
        sends.clear();
        const std::uint8_t size = turn == 0 ? 3 : 1;
        queue->post([&] {
            batcher->add(Bytes(size, 1), a);
            batcher->add(Bytes(size, 2), a);
            batcher->add(Bytes(size, 3), b);
            batcher->add(Bytes(size, 4), a);
        });
        clock.runUntilIdle();
        ASSERT_EQ(sends.size(), 3u);
        EXPECT_EQ(sends[0].first, (std::vector<Bytes>{Bytes(size, 1), Bytes(size, 2)}));
        EXPECT_EQ(sends[0].second, a);
        EXPECT_EQ(sends[1].first, (std::vector<Bytes>{Bytes(size, 3)}));
        EXPECT_EQ(sends[1].second, b);
        EXPECT_EQ(sends[2].first, (std::vector<Bytes>{Bytes(size, 4)}));
        EXPECT_EQ(sends[2].second, a);
    }
}
