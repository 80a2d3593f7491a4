#pragma once

#include "Ombrel/runtime/Clock.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ombrel {

// Handle of work scheduled with Queue::postAfter. Copies share the same timer; cancelling any copy
// guarantees the work never starts (work already running is not interrupted). Destroying a handle
// does not cancel.
class Timer {
public:
    struct State {
        enum Phase : int { pending, cancelled, fired };
        std::atomic<int> phase{pending};
        std::function<void()> onCancel; // set once by the queue before the handle is returned

        // The queue calls this when the deadline comes; false means the work must not run.
        bool fire() {
            int expected = pending;
            return phase.compare_exchange_strong(expected, fired);
        }
    };

    Timer() = default;
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void cancel();
    // True until the work has started or the timer was cancelled.
    bool isPending() const { return state_ && state_->phase.load() == State::pending; }
    bool isValid() const { return state_ != nullptr; }

private:
    std::shared_ptr<State> state_;
};

// A serial queue: work posted to it runs one item at a time, in posting order (timers in deadline
// order), never two at once. Every stateful component lives on one.
class Queue : public std::enable_shared_from_this<Queue> {
public:
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;
    virtual void post(std::function<void()> work) = 0;
    virtual Timer postAfter(Duration delay, std::function<void()> work) = 0;
    // Like postAfter, but the delay keeps counting while the machine is suspended, for waits that
    // are meant in the user's time ("lock 60 s after the phone left"). Queues whose clock has no
    // notion of suspend (virtual time) count it like postAfter.
    virtual Timer postAfterCountingSleep(Duration delay, std::function<void()> work) {
        return postAfter(delay, std::move(work));
    }
    // True while the calling code runs on this queue.
    virtual bool isCurrent() const = 0;
    // The clock that postAfter counts in.
    virtual const Clock& clock() const = 0;

    TimePoint now() const { return clock().now(); }
    // Runs the work now when already on this queue, else posts it.
    void dispatch(std::function<void()> work);
    // Like post, for a caller that is about to return from work of its own on a queue of the same
    // threads: the work may then wait for the calling thread to be free instead of waking another
    // thread for it, which costs more than the work on a short path (a message handed from one
    // queue to the next). Never for a caller that goes on to wait or to work at length.
    virtual void postContinuation(std::function<void()> work) { post(std::move(work)); }
};

using QueuePtr = std::shared_ptr<Queue>;

// Makes serial queues. Production: strands over one thread pool; tests: simulated queues over a
// virtual clock. Components that need queues of their own are handed one of these.
class QueueFactory {
public:
    virtual ~QueueFactory() = default;
    virtual QueuePtr makeQueue(std::string label) = 0;
    virtual const Clock& clock() const = 0;
};

} // namespace ombrel
