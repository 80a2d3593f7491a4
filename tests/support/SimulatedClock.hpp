#pragma once

#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <map>
#include <utility>

namespace ombrel {

// Virtual time for tests. Queues made here do nothing until the test moves time: then every item
// that is due runs on the test's thread, in deadline order (posting order among equal deadlines),
// with now() reading each item's deadline while it runs. Work scheduled by a running item joins
// the same order, so a timer set from inside a handler fires at its proper virtual time.
class SimulatedClock final : public Clock, public QueueFactory {
public:
    explicit SimulatedClock(WallTime wallStart = WallTime(std::chrono::seconds(1'800'000'000)));
    ~SimulatedClock() override;

    TimePoint now() const override { return now_; }
    WallTime wallNow() const override;

    QueuePtr makeQueue(std::string label) override;
    const Clock& clock() const override { return *this; }

    // Runs everything due within `d` from now, then leaves time at now + d.
    void advance(Duration d);
    void advanceTo(TimePoint t);
    // Runs everything due now, including what that work posts for now. Time does not move.
    void runUntilIdle();
    // Runs everything, moving time to each deadline, until nothing is scheduled or `limit` passes.
    // Returns false when work was still scheduled at the limit.
    bool runAll(Duration limit = std::chrono::hours(24));

    std::size_t pendingCount() const { return items_.size(); }
    // The queue whose item is running, or null between items.
    const Queue* currentQueue() const { return current_; }

private:
    friend class SimulatedQueue;
    using Key = std::pair<TimePoint, std::uint64_t>;
    struct Item {
        const Queue* queue;
        std::shared_ptr<Timer::State> timer; // null for plain posts
        std::function<void()> work;
    };

    void schedule(const Queue* queue, TimePoint at, std::shared_ptr<Timer::State> timer,
                  std::function<void()> work);
    bool runOne(TimePoint limit);

    TimePoint now_{};
    WallTime wallStart_;
    std::uint64_t sequence_ = 0;
    std::map<Key, Item> items_;
    const Queue* current_ = nullptr;
};

} // namespace ombrel
