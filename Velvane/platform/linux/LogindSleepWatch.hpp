#pragma once

#include "Ombrel/runtime/Queue.hpp"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <functional>
#include <memory>

#include <systemd/sd-bus.h>

namespace velvane {

// Tells the owner that the system is about to sleep (logind's PrepareForSleep) while holding a
// sleep delay inhibitor, so the owner's handler runs before the machine sleeps. The inhibitor is
// released once the handler has run and taken again after resume. Its own system-bus connection
// is used only on its own queue; the pool's context waits for the connection to be readable.
class LogindSleepWatch : public std::enable_shared_from_this<LogindSleepWatch> {
public:
    static std::shared_ptr<LogindSleepWatch> start(asio::io_context& context, ombrel::QueuePtr ownQueue,
                                                   ombrel::QueuePtr handlerQueue, std::function<void()> willSleep);
    ~LogindSleepWatch();

    // Stops watching and releases the inhibitor; no handler starts afterwards.
    void stop();

    struct Private;
    LogindSleepWatch(asio::io_context& context, ombrel::QueuePtr ownQueue, ombrel::QueuePtr handlerQueue,
                     std::function<void()> willSleep, Private);

private:
    static int onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error* error);
    void open();
    void takeDelay();
    void releaseDelay();
    void arm();
    void process();
    void prepare(bool sleeping);
    void close();

    asio::posix::stream_descriptor descriptor_;
    const ombrel::QueuePtr queue_;
    const ombrel::QueuePtr handlerQueue_;
    std::function<void()> willSleep_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    int delayFd_ = -1;
    std::atomic<bool> stopped_{false}; // read by the handler's queue
};

} // namespace velvane
