/*
 * Keeps pending work in one map, ordered by deadline and then by posting number, and runs it on
 * the calling thread. Queues hold no work themselves: post and postAfter hand it to the clock
 * through schedule. The calls that move time loop over runOne, which takes the earliest item
 * within a limit, sets now_ and runs it.
 */
#include "support/SimulatedClock.hpp"

#include <stdexcept>

namespace ombrel {

class SimulatedQueue final : public Queue {
public:
    // Holds a plain reference, so the clock must outlive the queues it made.
    SimulatedQueue(SimulatedClock& clock, std::string label) : clock_(clock), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    void post(std::function<void()> work) override {
        clock_.schedule(this, clock_.now(), nullptr, std::move(work));
    }
    Timer postAfter(Duration delay, std::function<void()> work) override {
        auto state = std::make_shared<Timer::State>();
        if (delay < Duration::zero()) delay = Duration::zero();
        clock_.schedule(this, clock_.now() + delay, state, std::move(work));
        return Timer(state);
    }
    bool isCurrent() const override { return clock_.currentQueue() == this; }
    const Clock& clock() const override { return clock_; }

private:
    SimulatedClock& clock_;
    std::string label_;
};

SimulatedClock::SimulatedClock(WallTime wallStart) : wallStart_(wallStart) {}

SimulatedClock::~SimulatedClock() = default;

WallTime SimulatedClock::wallNow() const {
    return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch());
}

QueuePtr SimulatedClock::makeQueue(std::string label) {
    return std::make_shared<SimulatedQueue>(*this, std::move(label));
}

void SimulatedClock::schedule(const Queue* queue, TimePoint at, std::shared_ptr<Timer::State> timer,
                              std::function<void()> work) {
    items_.emplace(Key{at, sequence_++}, Item{queue, std::move(timer), std::move(work)});
}

bool SimulatedClock::runOne(TimePoint limit) {
    while (!items_.empty()) {
        auto it = items_.begin();
        if (it->first.first > limit) return false;
        // Taken out of the map before it runs, because the work may schedule more items.
        Item item = std::move(it->second);
        TimePoint at = it->first.first;
        items_.erase(it);
        if (item.timer && !item.timer->fire()) continue; // cancelled: never runs
        if (at > now_) now_ = at;
        // Saved and put back rather than cleared, so an item that drives the clock from inside its
        // work finds its own queue current again afterwards.
        const Queue* previous = current_;
        current_ = item.queue;
        item.work();
        current_ = previous;
        return true;
    }
    return false;
}

void SimulatedClock::advance(Duration d) {
    if (d < Duration::zero()) throw std::invalid_argument("SimulatedClock cannot go back in time");
    advanceTo(now_ + d);
}

void SimulatedClock::advanceTo(TimePoint t) {
    while (runOne(t)) {
    }
    if (t > now_) now_ = t;
}

void SimulatedClock::runUntilIdle() {
    while (runOne(now_)) {
    }
}

bool SimulatedClock::runAll(Duration limit) {
    // Unlike advanceTo, time stays at the last item run: with a single timer 3 s ahead and a limit
    // of 24 h, now() ends 3 s on.
    TimePoint end = now_ + limit;
    while (runOne(end)) {
    }
    return items_.empty();
}

} // namespace ombrel
