#pragma once

#include "Ombrel/runtime/Queue.hpp"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace ombrel {

// A serial queue over an Asio strand: items run one at a time on whichever pool thread is free.
class StrandQueue final : public Queue {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    StrandQueue(asio::io_context& context, std::string label, const Clock& clock);

    const std::string& label() const override { return label_; }
    void post(std::function<void()> work) override;
    // From a thread of the pool the work is queued behind the calling thread's current work, which
    // runs it next unless another thread is idle by then; from any other thread it is a post.
    void postContinuation(std::function<void()> work) override;
    Timer postAfter(Duration delay, std::function<void()> work) override;
    Timer postAfterCountingSleep(Duration delay, std::function<void()> work) override;
    bool isCurrent() const override;
    const Clock& clock() const override { return clock_; }

    // For binding socket completions to this queue.
    const Strand& strand() const { return strand_; }
    asio::io_context& context() { return context_; }

private:
    asio::io_context& context_;
    Strand strand_;
    std::string label_;
    const Clock& clock_;
};

} // namespace ombrel
