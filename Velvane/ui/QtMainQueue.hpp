#pragma once

#include "Ombrel/runtime/Queue.hpp"

#include <QObject>

#include <memory>

namespace velvane {

// The main queue of the desktop application: work runs on the thread of the Qt event loop, so the
// host's objects and the widgets share one thread and no locks. Posting is safe from any thread.
class QtMainQueue final : public ombrel::Queue {
public:
    // Must be made on the thread that runs the Qt event loop (after the QApplication exists).
    explicit QtMainQueue(std::string label = "main");
    ~QtMainQueue() override;

    const std::string& label() const override { return label_; }
    void post(std::function<void()> work) override;
    ombrel::Timer postAfter(ombrel::Duration delay, std::function<void()> work) override;
    ombrel::Timer postAfterCountingSleep(ombrel::Duration delay, std::function<void()> work) override;
    bool isCurrent() const override;
    const ombrel::Clock& clock() const override { return clock_; }

private:
    std::string label_;
    ombrel::SystemClock clock_;
    // Lives on the event-loop thread; queued calls and timers are delivered through it.
    std::unique_ptr<QObject> anchor_;
};

} // namespace velvane
