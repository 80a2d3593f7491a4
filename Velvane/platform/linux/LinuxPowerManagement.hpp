#pragma once

#include "Velvane/platform/PowerManagement.hpp"

#include "Ombrel/runtime/Queue.hpp"

#include <asio/io_context.hpp>

#include <map>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace velvane {

class LogindSleepWatch;
struct X11Suspension;

// Power and session services over D-Bus (sd-bus): keep-awake through the session's screensaver
// inhibitor, falling back to suspending the X screensaver and DPMS when no desktop answers;
// sleep through logind's Suspend; lock through logind's session Lock, confirmed by its
// LockedHint, falling back to the session screensaver's Lock; the will-sleep notice from
// logind's PrepareForSleep under a delay inhibitor. Never runs a program.
//
// The request methods run on the main queue and block on their D-Bus call (each bounded by
// callTimeoutMicroseconds). The sleep watch runs on `watchQueue`, a queue of the pool that `context` drives.
class LinuxPowerManagement final : public PowerManagement {
public:
    static constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000;

    LinuxPowerManagement(asio::io_context& context, ombrel::QueuePtr watchQueue);
    ~LinuxPowerManagement() override;
    LinuxPowerManagement(const LinuxPowerManagement&) = delete;
    LinuxPowerManagement& operator=(const LinuxPowerManagement&) = delete;

    std::optional<InhibitHandle> inhibitIdle(std::string_view reason) override;
    void releaseIdle(InhibitHandle handle) override;
    void suspend() override;
    void lockSession() override;
    void watchSleep(ombrel::QueuePtr queue, std::function<void()> willSleep) override;

private:
    struct Hold {
        bool viaScreenSaver = false;
        std::uint32_t cookie = 0; // the screensaver's cookie
        std::shared_ptr<X11Suspension> x11; // when the X server's screensaver stands in
    };

    sd_bus* sessionBus();
    sd_bus* systemBus();
    std::optional<std::string> lockThroughLogind();
    std::optional<std::string> lockThroughScreenSaver();

    asio::io_context& context_;
    const ombrel::QueuePtr watchQueue_;
    sd_bus* session_ = nullptr;
    sd_bus* system_ = nullptr;
    std::map<InhibitHandle, Hold> holds_;
    InhibitHandle nextHandle_ = 1;
    std::shared_ptr<LogindSleepWatch> watch_;
};

} // namespace velvane
