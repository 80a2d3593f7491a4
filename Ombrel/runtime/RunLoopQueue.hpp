#pragma once

#include "Ombrel/runtime/Queue.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>

namespace ombrel {

// The main queue outside the Qt application: a plain run loop on the thread that calls run().
class RunLoopQueue final : public Queue {
public:
    explicit RunLoopQueue(std::string label = "main");

    const std::string& label() const override { return label_; }
    void post(std::function<void()> work) override;
    Timer postAfter(Duration delay, std::function<void()> work) override;
    Timer postAfterCountingSleep(Duration delay, std::function<void()> work) override;
    bool isCurrent() const override;
    const Clock& clock() const override { return clock_; }

    // Runs work until stop() is called (from any thread or from a work item).
    void run();
    void stop();
    asio::io_context& context() { return context_; }

private:
    std::string label_;
    SystemClock clock_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

} // namespace ombrel
