#pragma once

#include "Ombrel/runtime/StrandQueueFactory.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>
#include <vector>

namespace ombrel {

// Worker threads shared by many serial queues: every production queue is an Asio strand over a
// pool, so queues cost no thread of their own. Destroying the pool stops and joins the threads;
// work still queued then is dropped.
class ThreadPool final : public StrandQueueFactory {
public:
    // How work handed between the pool's queues finds a thread.
    enum class Scheduling {
        // Work a pool thread hands on (a post, a defer, a socket's completion it took) runs on that
        // same thread once its current item ends, and wakes no other; only work from threads outside
        // the pool wakes an idle one. A hand-over then costs no wake-up, which is most of what a
        // message costs, but one long item holds back everything queued behind it, sockets
        // included: for short work only.
        keepOnThread,
        // Every hand-over may wake an idle thread: for long or blocking work (encoding a frame,
        // syncing and naming a received file, a database query, reading the application catalog).
        spread,
    };

    explicit ThreadPool(unsigned threads = usableProcessors(), Scheduling scheduling = Scheduling::keepOnThread);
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
