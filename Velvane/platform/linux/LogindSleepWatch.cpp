/*
 * Runs a handler before the system sleeps, holding a logind delay inhibitor so that there is time
 * for it. The work starts with open, which subscribes to the signal, takes the delay and ties the
 * bus descriptor to asio; then process and arm alternate, one dispatching messages and the other
 * waiting for more. A sleep notice runs the handler on its queue and then gives the delay back on
 * the watch's queue, and the notice after waking takes a new one. Queued work holds weak
 * references, so it does not keep the watch alive.
 */
#include "Velvane/platform/linux/LogindSleepWatch.hpp"

#include "Ombrel/runtime/Logger.hpp"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <unistd.h>

namespace velvane {

namespace {

const ombrel::Logger& log() {
    static const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "SleepWatch");
    return logger;
}

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

} // namespace

struct LogindSleepWatch::Private {};

std::shared_ptr<LogindSleepWatch> LogindSleepWatch::start(asio::io_context& context, ombrel::QueuePtr ownQueue,
                                                          ombrel::QueuePtr handlerQueue,
                                                          std::function<void()> willSleep) {
    auto watch = std::make_shared<LogindSleepWatch>(context, std::move(ownQueue), std::move(handlerQueue),
                                                    std::move(willSleep), Private{});
    std::weak_ptr<LogindSleepWatch> weak = watch;
    // Posted after construction because open goes on to arm the wait, which needs weak_from_this;
    // that is empty inside a constructor.
    watch->queue_->post([weak] {
        if (auto self = weak.lock()) self->open();
    });
    return watch;
}

LogindSleepWatch::LogindSleepWatch(asio::io_context& context, ombrel::QueuePtr ownQueue, ombrel::QueuePtr handlerQueue,
                                   std::function<void()> willSleep, Private)
    : descriptor_(context), queue_(std::move(ownQueue)), handlerQueue_(std::move(handlerQueue)),
      willSleep_(std::move(willSleep)) {}

LogindSleepWatch::~LogindSleepWatch() { close(); }

void LogindSleepWatch::stop() {
    std::weak_ptr<LogindSleepWatch> weak = weak_from_this();
    queue_->post([weak] {
        if (auto self = weak.lock()) self->close();
    });
}

// Can run more than once, as after stop and again in the destructor: each step checks its member
// and leaves it empty. The wait is cancelled and the descriptor handed back before the bus closes
// it, which keeps asio from closing it as well.
void LogindSleepWatch::close() {
    stopped_ = true;
    if (descriptor_.is_open()) {
        std::error_code ignored;
        descriptor_.cancel(ignored);
        descriptor_.release(); // the descriptor belongs to the bus connection
    }
    releaseDelay();
    if (slot_) slot_ = sd_bus_slot_unref(slot_);
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
}

void LogindSleepWatch::open() {
    if (stopped_) return;
    if (sd_bus_open_system(&bus_) < 0) {
        bus_ = nullptr;
        log().info("No system bus: the host is not told before the system sleeps");
        return;
    }
    sd_bus_set_method_call_timeout(bus_, 2'000'000);
    if (sd_bus_match_signal(bus_, &slot_, logind, managerPath, managerInterface, "PrepareForSleep", onPrepareForSleep,
                            this) < 0) {
        log().info("Cannot watch logind's sleep notice");
        close();
        return;
    }
    // Taken after subscribing, so that a notice sent while the delay is held has a listener.
    takeDelay();
    std::error_code error;
    descriptor_.assign(sd_bus_get_fd(bus_), error);
    if (error) {
        close();
        return;
    }
    // The blocking calls above may already have read messages into the bus's own queue. The
    // descriptor would not become readable for those, so they are dispatched before the first
    // wait.
    process();
}

void LogindSleepWatch::takeDelay() {
    // A delay already held is kept; a second one would overwrite the descriptor and leave the
    // first open.
    if (!bus_ || delayFd_ >= 0) return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    if (sd_bus_call_method(bus_, logind, managerPath, managerInterface, "Inhibit", &error, &reply, "ssss", "sleep",
                           "Quorin", "Restoring the displays before sleep", "delay") >= 0 &&
        sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
        // The reply owns its descriptor; keep a copy of our own.
        delayFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    } else {
        log().info(std::string("No sleep delay inhibitor: ") + (error.message ? error.message : "no answer"));
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

void LogindSleepWatch::releaseDelay() {
    // Closing the descriptor is what tells logind that this delay is over.
    if (delayFd_ >= 0) ::close(delayFd_);
    delayFd_ = -1;
}

void LogindSleepWatch::arm() {
    if (stopped_ || !descriptor_.is_open()) return;
    std::weak_ptr<LogindSleepWatch> weak = weak_from_this();
    // The wait fires once, and process arms it again. A cancelled wait arrives with an error and
    // ends here.
    descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
        if (error) return;
        auto self = weak.lock();
        if (!self) return;
        // The completion runs on a thread of the io_context, so the bus work is moved to the
        // watch's queue.
        self->queue_->post([weak] {
            if (auto s = weak.lock()) s->process();
        });
    });
}

void LogindSleepWatch::process() {
    if (stopped_ || !bus_) return;
    int r = 0;
    // A positive result means that something was handled and more may be pending; zero means the
    // bus has nothing left to do.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        if (stopped_) return;
    }
    if (r < 0) {
        log().info("Lost the system bus; no longer told before the system sleeps");
        close();
        return;
    }
    // Only readability is waited for, so outgoing data has to be written before the wait begins.
    sd_bus_flush(bus_);
    arm();
}

int LogindSleepWatch::onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*) {
    int sleeping = 0;
    // The raw pointer stays valid because close drops the slot before the watch is gone.
    if (sd_bus_message_read(message, "b", &sleeping) >= 0) static_cast<LogindSleepWatch*>(self)->prepare(sleeping != 0);
    return 0;
}

void LogindSleepWatch::prepare(bool sleeping) {
    if (!sleeping) {
        // The signal comes with false after waking; the delay was given back before sleep, so the
        // next one needs a new delay.
        takeDelay();
        return;
    }
    std::weak_ptr<LogindSleepWatch> weak = weak_from_this();
    // The delay is released only after the handler returns. Releasing it here instead would let
    // the system sleep while the handler is still queued.
    handlerQueue_->post([weak, handler = willSleep_, queue = queue_] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        if (handler) handler();
        queue->post([weak] {
            if (auto self = weak.lock()) self->releaseDelay();
        });
    });
}

} // namespace velvane
