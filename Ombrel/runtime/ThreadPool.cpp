#include "Ombrel/runtime/ThreadPool.hpp"

#include "Ombrel/runtime/StrandQueue.hpp"

#include <sched.h>

namespace ombrel {

// Asio's hint of one thread is what keeps hand-overs on their thread; it stays fully thread-safe
// with more threads running the context.
ThreadPool::ThreadPool(unsigned threads, Scheduling scheduling)
    : context_(scheduling == Scheduling::keepOnThread ? 1 : ASIO_CONCURRENCY_HINT_DEFAULT),
      guard_(asio::make_work_guard(context_)) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
    guard_.reset();
    context_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
}

std::shared_ptr<StrandQueue> ThreadPool::makeStrandQueue(std::string label) {
    return std::make_shared<StrandQueue>(context_, std::move(label), clock_);
}

unsigned ThreadPool::usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

} // namespace ombrel
