#include "Ombrel/runtime/RunLoopQueue.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// Waits (bounded) for a condition that other threads make true.
template <class F>
bool waitUntil(std::mutex& m, std::condition_variable& cv, F done) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 30s, done);
}

} // namespace

TEST(SerialQueue, ManyProducersNeverRunTwoItemsAtOnceAndLoseNone) {
    ThreadPool pool(8);
    auto queue = pool.makeQueue("stress");
    constexpr int producers = 8;
    constexpr int perProducer = 20000;

    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    long long sum = 0;        // touched only on the queue
    std::vector<int> lastSeen(producers, -1);
    bool outOfOrder = false;  // per producer, items keep their posting order
    int done = 0;
    std::mutex m;
    std::condition_variable cv;

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                queue->post([&, p, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    EXPECT_TRUE(queue->isCurrent());
                    sum += i;
                    if (i != lastSeen[p] + 1) outOfOrder = true;
                    lastSeen[p] = i;
                    inside.fetch_sub(1);
                    if (i == perProducer - 1) {
                        std::lock_guard lock(m);
                        ++done;
                        cv.notify_all();
                    }
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(waitUntil(m, cv, [&] { return done == producers; }));

    // Read the queue's state from the queue itself.
    std::promise<long long> total;
    queue->post([&] { total.set_value(sum); });
    EXPECT_EQ(total.get_future().get(), static_cast<long long>(producers) * perProducer * (perProducer - 1) / 2);
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(outOfOrder);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueue, CancelledRealTimerNeverRunsAndLiveOneDoes) {
    ThreadPool pool(4);
    auto queue = pool.makeQueue("timers");
    std::atomic<int> cancelledRuns{0};
    std::promise<void> fired;
    std::vector<Timer> timers;
    for (int i = 0; i < 100; ++i) timers.push_back(queue->postAfter(20ms, [&] { ++cancelledRuns; }));
    for (auto& t : timers) t.cancel();
    queue->postAfter(40ms, [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(cancelledRuns.load(), 0);
}

TEST(SerialQueue, RunLoopRunsPostedWorkUntilStopped) {
    RunLoopQueue main("main");
    std::atomic<int> n{0};
    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i) main.post([&] { ++n; });
        main.post([&] { main.stop(); });
    });
    main.run();
    poster.join();
    EXPECT_EQ(n.load(), 1000);
}

TEST(SerialQueue, SleepCountingTimersRunOnTheirQueueUnlessCancelled) {
    // The boot-time clock cannot be made to jump here; what is checked is that these timers run
    // on the right queue, in time, and never once cancelled, on both kinds of real queue.
    ThreadPool pool(2);
    auto strand = pool.makeQueue("sleep-counting");
    auto main = std::make_shared<RunLoopQueue>("main");
    for (QueuePtr queue : {strand, std::static_pointer_cast<Queue>(main)}) {
        std::atomic<int> cancelledRuns{0};
        std::atomic<bool> onQueue{false};
        std::vector<Timer> cancelled;
        for (int i = 0; i < 20; ++i) cancelled.push_back(queue->postAfterCountingSleep(10ms, [&] { ++cancelledRuns; }));
        for (auto& t : cancelled) t.cancel();
        const auto start = std::chrono::steady_clock::now();
        std::promise<std::chrono::steady_clock::duration> fired;
        const bool isMain = queue == main;
        queue->postAfterCountingSleep(30ms, [&, queue, isMain] {
            onQueue = queue->isCurrent();
            if (isMain) main->stop();
            fired.set_value(std::chrono::steady_clock::now() - start);
        });
        if (isMain) main->run();
        auto result = fired.get_future();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << queue->label();
        EXPECT_GE(result.get(), 30ms);
        EXPECT_TRUE(onQueue);
        EXPECT_EQ(cancelledRuns.load(), 0);
    }
}

// A process narrowed to fewer processors (a container's or a taskset's) sizes its pool by them,
// not by the machine's count.
TEST(SerialQueue, PoolIsSizedByTheProcessorsTheProcessMayUse) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned narrowed = ombrel::ThreadPool::usableProcessors();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(ombrel::ThreadPool::usableProcessors(), static_cast<unsigned>(CPU_COUNT(&before)));
}

// What the two kinds of pool promise while one item runs long: work from outside the pool always
// finds an idle thread; work the long item hands on waits for it on a pool that keeps hand-overs on
// their thread, and runs at once on a spreading pool.
TEST(SerialQueue, WhereWorkHandedOnDuringALongItemRunsDependsOnThePoolsScheduling) {
    for (const auto scheduling : {ThreadPool::Scheduling::keepOnThread, ThreadPool::Scheduling::spread}) {
        const bool spread = scheduling == ThreadPool::Scheduling::spread;
        SCOPED_TRACE(spread ? "spread" : "keepOnThread");
        ThreadPool pool(2, scheduling);
        auto longQueue = pool.makeQueue("long");
        auto other = pool.makeQueue("other");
        auto handedTo = pool.makeQueue("handed to"); // idle: nothing else runs it

        std::promise<void> outsideRan, handedOnRan, longEnded;
        std::atomic<bool> longRunning{true};
        std::thread::id longThread, handedOnThread;
        bool handedOnSawTheLongItemEnd = false;
        const std::shared_future<void> handedOn = handedOnRan.get_future().share();

        longQueue->post([&] {
            longThread = std::this_thread::get_id();
            handedTo->post([&] {
                handedOnThread = std::this_thread::get_id();
                handedOnSawTheLongItemEnd = !longRunning.load();
                handedOnRan.set_value();
            });
            // Held until the test thread's own post has run on the other thread, and on a
            // spreading pool until the handed-on work has run too.
            const bool outsideDone = outsideRan.get_future().wait_for(30s) == std::future_status::ready;
            EXPECT_TRUE(outsideDone);
            if (spread) {
                EXPECT_EQ(handedOn.wait_for(30s), std::future_status::ready);
            }
            longRunning = false;
            longEnded.set_value();
        });
        other->post([&] { outsideRan.set_value(); });

        ASSERT_EQ(longEnded.get_future().wait_for(30s), std::future_status::ready);
        ASSERT_EQ(handedOn.wait_for(30s), std::future_status::ready);
        pool.stop();
        if (spread) {
            EXPECT_FALSE(handedOnSawTheLongItemEnd);
            EXPECT_NE(handedOnThread, longThread);
        } else {
            EXPECT_TRUE(handedOnSawTheLongItemEnd);
            EXPECT_EQ(handedOnThread, longThread);
        }
    }
}
