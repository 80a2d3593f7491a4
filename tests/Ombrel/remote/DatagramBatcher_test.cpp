#include "Ombrel/remote/DatagramBatcher.hpp"

#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

TEST(DatagramBatcher, WhatOneTurnAddsLeavesInOneSendWhenTheTurnEnds) {
    SimulatedClock clock;
    auto queue = clock.makeQueue("Ombrel.RemoteEndpoint");
    std::vector<std::vector<Bytes>> sends;
    std::shared_ptr<DatagramBatcher> batcher;
    batcher = DatagramBatcher::make(queue, [&](std::span<const Bytes> datagrams) {
        sends.emplace_back(datagrams.begin(), datagrams.end());
        if (sends.size() == 1) batcher->add(Bytes{9}); // a send that leads to more goes in the next one
    });

    queue->post([&] {
        for (std::uint8_t i = 1; i <= 3; ++i) batcher->add(Bytes{i});
        EXPECT_TRUE(sends.empty()) << "nothing leaves during the turn";
    });
    clock.runUntilIdle();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0], (std::vector<Bytes>{{1}, {2}, {3}}));
    EXPECT_EQ(sends[1], (std::vector<Bytes>{{9}}));

    // An explicit flush sends at once; the flush already posted then finds nothing.
    queue->post([&] {
        batcher->add(Bytes{4});
        batcher->flush();
        EXPECT_EQ(sends.size(), 3u);
    });
    clock.runUntilIdle();
    EXPECT_EQ(sends.size(), 3u);

    // A batcher let go before its turn ends sends nothing and is not kept alive.
    queue->post([&] { batcher->add(Bytes{5}); });
    std::weak_ptr<DatagramBatcher> watch = batcher;
    clock.runUntilIdle(); // the add runs and posts its flush
    EXPECT_EQ(sends.size(), 4u);
    queue->post([&] {
        batcher->add(Bytes{6});
        batcher.reset();
    });
    clock.runUntilIdle();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(sends.size(), 4u);
}
