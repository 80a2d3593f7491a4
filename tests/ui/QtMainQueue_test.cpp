/*
 * Checks the queue that runs work on Qt's event loop: order and thread of posted work, then timers
 * and their cancelling. The tests use the real clock, and nothing runs until `spin` processes
 * events on the test's own thread.
 */
#include "Velvane/ui/QtMainQueue.hpp"

#include "UiTestApp.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>
#include <vector>

namespace {

QCoreApplication& app() { return velvane::testing::uiApp(); }

// Runs the event loop until `done` or a generous limit, so a broken queue fails instead of hanging.
template <class Done>
bool spin(Done done, int limitMs = 5000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so work finished in the last pass counts even when the limit
    // was reached.
    return done();
}

TEST(QtMainQueue, RunsPostedWorkInOrderOnTheEventLoopThreadFromAnyThread) {
    app();
    auto queue = std::make_shared<velvane::QtMainQueue>("main");
    std::vector<int> order;
    bool ranOnQueue = true;
    // `i` is copied because the work runs after the loop has ended; the rest is captured by
    // reference and lives until the end of the test.
    for (int i = 0; i < 3; ++i) queue->post([&, i] { order.push_back(i); ranOnQueue &= queue->isCurrent(); });
    std::thread other([&] {
        EXPECT_FALSE(queue->isCurrent());
        queue->post([&] { order.push_back(3); ranOnQueue &= queue->isCurrent(); });
    });
    // Joining before any event is processed fixes the expected order: 0, 1 and 2 are already
    // queued, so 3 comes last.
    other.join();
    ASSERT_TRUE(spin([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(ranOnQueue);
    EXPECT_TRUE(queue->isCurrent());
}

TEST(QtMainQueue, TimersFireInDeadlineOrderAndACancelledOneNever) {
    app();
    auto queue = std::make_shared<velvane::QtMainQueue>("main");
    for (bool countingSleep : {false, true}) {
        std::vector<int> fired;
        auto after = [&](int ms, int tag) {
            auto work = [&fired, tag] { fired.push_back(tag); };
            return countingSleep ? queue->postAfterCountingSleep(std::chrono::milliseconds(ms), work)
                                 : queue->postAfter(std::chrono::milliseconds(ms), work);
        };
        // Armed out of order at 60, 30, 10 and 120 ms, so the expected 1, 2, 3 follows deadlines,
        // not calls. Dropping the returned handle does not cancel a timer.
        after(60, 2);
        auto cancelled = after(30, 99);
        after(10, 1);
        auto last = after(120, 3);
        cancelled.cancel();
        EXPECT_FALSE(cancelled.isPending());
        // The last deadline lies well past the cancelled 30 ms, so a timer that ignored its cancel
        // would have shown up by then.
        ASSERT_TRUE(spin([&] { return !last.isPending(); })) << countingSleep;
        EXPECT_EQ(fired, (std::vector<int>{1, 2, 3})) << countingSleep;
    }
}

} // namespace
