#pragma once

#include "Ombrel/runtime/StrandQueueFactory.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>
#include <vector>

namespace ombrel {

// The process's shared worker threads. Every production serial queue is an Asio strand over this
// pool, so queues cost no thread of their own. Destroying the pool stops and joins the threads;
// work still queued then is dropped.
class ThreadPool final : public StrandQueueFactory {
public:
    explicit ThreadPool(unsigned threads = usableProcessors());
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::shared_ptr<StrandQueue> makeStrandQueue(std::string label) override;
    const Clock& clock() const override { return clock_; }
    // The context sockets are bound to; their handlers run on a queue's strand.
    asio::io_context& context() { return context_; }

    void stop();

    // The processors this process may run on (its affinity, which a container or a taskset
    // narrows; the machine's count ignores it), at least one.
    static unsigned usableProcessors();

private:
    SystemClock clock_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

} // namespace ombrel
