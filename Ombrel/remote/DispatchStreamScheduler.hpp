#pragma once

#include "Ombrel/remote/StreamScheduler.hpp"
#include "Ombrel/runtime/Queue.hpp"

namespace ombrel {

// The scheduler of the transport: time is the queue's clock, timers are the queue's timers, so
// every handler runs on that one serial queue, serialised with the datagrams dispatched there.
class DispatchStreamScheduler final : public StreamScheduler {
public:
    explicit DispatchStreamScheduler(QueuePtr queue);

    TimePoint now() const override;
    ScheduledTimer schedule(TimePoint deadline, std::function<void()> handler) override;

    const QueuePtr& queue() const { return queue_; }

private:
    QueuePtr queue_;
};

} // namespace ombrel
