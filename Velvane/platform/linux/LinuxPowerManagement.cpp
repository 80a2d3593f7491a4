/*
 * Keeps the machine awake, suspends it and locks the session through blocking D-Bus calls, with
 * X11 as the fallback for keeping awake. Both bus connections are opened on first use, kept, and
 * reopened when found closed. Each keep-awake request becomes an entry in holds_ under a fresh
 * handle, and releasing that handle undoes it by the route that granted it. Locking tries logind
 * and then the screensaver, and counts as done only once one of them reports the lock. The sleep
 * notice is left to LogindSleepWatch, which works on its own queue.
 */
#include "Velvane/platform/linux/LinuxPowerManagement.hpp"

#include "Velvane/platform/linux/LogindSleepWatch.hpp"
#include "Velvane/platform/linux/XcbConnection.hpp"

#include "Ombrel/runtime/Logger.hpp"

#include <systemd/sd-bus.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace velvane {

namespace {

const ombrel::Logger& log() {
    static const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "Power");
    return logger;
}

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
// Serves as both the bus name and the interface name in the calls below.
constexpr const char* screenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";

// One D-Bus call's outcome: the reply (owned) or the error's text.
struct Call {
    // Both members are released with the struct, so strings and paths read from the reply are
    // valid only while the Call lives.
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Counts as failed until a call has stored its result.
    int result = -1;
    ~Call() {
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    bool ok() const { return result >= 0; }
    std::string why() const {
        if (error.message) return error.message;
        if (error.name) return error.name;
        return "no answer";
    }
};

// How long a locker may take to report the lock, and how often it is asked.
constexpr int lockChecks = 10;
// Ten checks at this interval wait about one second in all, plus the time the calls themselves
// take.
constexpr auto lockCheckInterval = std::chrono::milliseconds(100);

} // namespace

// The X server's own screensaver suspended (for this client's connection) and DPMS switched off
// while the desktop has no inhibitor service; undone when released.
struct X11Suspension {
    XcbConnection connection;
    // DPMS is a setting of the whole server and does not come back when this client leaves, so its
    // former state is kept for the destructor.
    bool dpmsWasEnabled = false;

    X11Suspension() : connection(std::nullopt) {}
    ~X11Suspension() {
        if (!connection) return;
        xcb_screensaver_suspend(connection.get(), 0);
        if (dpmsWasEnabled) xcb_dpms_enable(connection.get());
        // XCB buffers requests; the flush sends them before the connection member is destroyed.
        xcb_flush(connection.get());
    }
};

LinuxPowerManagement::LinuxPowerManagement(asio::io_context& context, ombrel::QueuePtr watchQueue)
    : context_(context), watchQueue_(std::move(watchQueue)) {}

// Screensaver holds are not released one by one, since closing the session bus ends them. Clearing
// the map destroys the X11 suspensions, which restore the server's settings.
LinuxPowerManagement::~LinuxPowerManagement() {
    if (watch_) watch_->stop();
    holds_.clear();
    if (session_) sd_bus_flush_close_unref(session_);
    if (system_) sd_bus_flush_close_unref(system_);
}

namespace {
// The bus connection kept in `bus`, opened again with `open` when there is none or it was closed.
sd_bus* keptOpen(sd_bus*& bus, int (*open)(sd_bus**)) {
    // The reference to the pointer lets this update the caller's member. A failed open leaves it
    // null, so the next request tries again, and the timeout is set anew because it belongs to the
    // connection.
    if (bus && sd_bus_is_open(bus) > 0) return bus;
    if (bus) bus = sd_bus_flush_close_unref(bus);
    if (open(&bus) < 0) return bus = nullptr;
    sd_bus_set_method_call_timeout(bus, LinuxPowerManagement::callTimeoutMicroseconds);
    return bus;
}
} // namespace

sd_bus* LinuxPowerManagement::sessionBus() {
    return keptOpen(session_, sd_bus_open_user);
}

sd_bus* LinuxPowerManagement::systemBus() {
    return keptOpen(system_, sd_bus_open_system);
}

std::optional<PowerManagement::InhibitHandle> LinuxPowerManagement::inhibitIdle(std::string_view reason) {
    const std::string why(reason);
    // The inhibitor lives as long as the session-bus connection that asked for it, which we keep.
    if (sd_bus* bus = sessionBus()) {
        Call call;
        std::uint32_t cookie = 0;
        call.result = sd_bus_call_method(bus, screenSaver, screenSaverPath, screenSaver, "Inhibit", &call.error,
                                         &call.reply, "ss", "Quorin", why.c_str());
        // The cookie is needed to undo the inhibition, so a reply it cannot be read from is
        // treated like a refusal and the X11 route is tried.
        if (call.ok() && sd_bus_message_read(call.reply, "u", &cookie) >= 0) {
            const InhibitHandle handle = nextHandle_++;
            holds_[handle] = Hold{true, cookie, nullptr};
            return handle;
        }
    }
    auto x11 = std::make_unique<X11Suspension>();
    if (!x11->connection) return std::nullopt;
    xcb_connection_t* c = x11->connection.get();
    if (!xcb_get_extension_data(c, &xcb_screensaver_id)->present) return std::nullopt;
    xcb_screensaver_suspend(c, 1);
    if (xcb_get_extension_data(c, &xcb_dpms_id)->present) {
        auto info = xcbReply(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
        // Only DPMS that was on is switched off, so a release does not enable it for a user who
        // had it disabled.
        x11->dpmsWasEnabled = info && info->state;
        if (x11->dpmsWasEnabled) xcb_dpms_disable(c);
    }
    // Without the flush the requests could stay in XCB's buffer, as nothing after this waits for a
    // reply.
    xcb_flush(c);
    const InhibitHandle handle = nextHandle_++;
    // The connection moves into the hold with its owner; destroying it would end the suspension.
    holds_[handle] = Hold{false, 0, std::shared_ptr<X11Suspension>(std::move(x11))};
    log().info("No screensaver service; suspended the X screensaver instead");
    return handle;
}

void LinuxPowerManagement::releaseIdle(InhibitHandle handle) {
    const auto it = holds_.find(handle);
    // An unknown or already released handle is ignored.
    if (it == holds_.end()) return;
    if (it->second.viaScreenSaver) {
        if (sd_bus* bus = sessionBus()) {
            Call call;
            call.result = sd_bus_call_method(bus, screenSaver, screenSaverPath, screenSaver, "UnInhibit", &call.error,
                                             &call.reply, "u", it->second.cookie);
        }
    }
    // The hold goes whatever the screensaver answered. For an X11 hold, dropping its last owner
    // runs the destructor that resumes the X screensaver.
    holds_.erase(it);
}

void LinuxPowerManagement::suspend() {
    sd_bus* bus = systemBus();
    if (!bus) throw PowerError("Couldn't reach the system's power service.");
    Call call;
    // The false argument asks logind not to start an interactive authorization, so a missing
    // permission comes back as an error.
    call.result = sd_bus_call_method(bus, logind, managerPath, managerInterface, "Suspend", &call.error, &call.reply,
                                     "b", 0);
    if (!call.ok()) throw PowerError("The system refused to sleep: " + call.why());
}

// Returns nothing when the lock is confirmed, otherwise the reason it failed, which lockSession
// puts into its message.
std::optional<std::string> LinuxPowerManagement::lockThroughLogind() {
    sd_bus* bus = systemBus();
    if (!bus) return "no system bus";
    Call session;
    // The session named by the environment is preferred; without one, logind looks up the session
    // this process belongs to.
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id && *id)
        session.result = sd_bus_call_method(bus, logind, managerPath, managerInterface, "GetSession", &session.error,
                                            &session.reply, "s", id);
    else
        session.result = sd_bus_call_method(bus, logind, managerPath, managerInterface, "GetSessionByPID",
                                            &session.error, &session.reply, "u", static_cast<std::uint32_t>(::getpid()));
    const char* path = nullptr;
    if (!session.ok() || sd_bus_message_read(session.reply, "o", &path) < 0 || !path)
        return "no login session: " + session.why();
    // The path points into the reply's memory, so a copy is kept for the calls that follow.
    const std::string sessionPath(path);

    Call lock;
    lock.result = sd_bus_call_method(bus, logind, sessionPath.c_str(), sessionInterface, "Lock", &lock.error,
                                     &lock.reply, "");
    if (!lock.ok()) return "the login session refused to lock: " + lock.why();
    // A successful Lock means only that logind passed the request to the session. LockedHint shows
    // whether a locker acted on it, and a failed read counts as not locked yet.
    for (int i = 0; i < lockChecks; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int locked = 0;
        const int r = sd_bus_get_property_trivial(bus, logind, sessionPath.c_str(), sessionInterface, "LockedHint",
                                                  &error, 'b', &locked);
        sd_bus_error_free(&error);
        if (r >= 0 && locked) return std::nullopt;
        // Lockers report through logind a moment after they have drawn; this runs only for the
        // disconnect action, never on a phone's message path.
        std::this_thread::sleep_for(lockCheckInterval);
    }
    return "no screen locker answered the login session";
}

// Same contract as lockThroughLogind. Success needs GetActive to answer true within the checks, as
// accepting Lock does not prove that the screen is covered.
std::optional<std::string> LinuxPowerManagement::lockThroughScreenSaver() {
    sd_bus* bus = sessionBus();
    if (!bus) return "no session bus";
    Call lock;
    lock.result = sd_bus_call_method(bus, screenSaver, screenSaverPath, screenSaver, "Lock", &lock.error, &lock.reply, "");
    if (!lock.ok()) return "the screensaver refused to lock: " + lock.why();
    for (int i = 0; i < lockChecks; ++i) {
        Call active;
        int on = 0;
        active.result = sd_bus_call_method(bus, screenSaver, screenSaverPath, screenSaver, "GetActive", &active.error,
                                           &active.reply, "");
        if (active.ok() && sd_bus_message_read(active.reply, "b", &on) >= 0 && on) return std::nullopt;
        std::this_thread::sleep_for(lockCheckInterval);
    }
    return "the screensaver did not become active";
}

// The second route runs only if the first fails. With neither bus reachable the error reads
// "Nothing locked the session (no system bus; no session bus)."
void LinuxPowerManagement::lockSession() {
    const auto logindFailure = lockThroughLogind();
    if (!logindFailure) return;
    const auto screenSaverFailure = lockThroughScreenSaver();
    if (!screenSaverFailure) return;
    throw PowerError("Nothing locked the session (" + *logindFailure + "; " + *screenSaverFailure + ").");
}

void LinuxPowerManagement::watchSleep(ombrel::QueuePtr queue, std::function<void()> willSleep) {
    // The old watch is stopped before a new one starts, so at most one is kept. An empty willSleep
    // just turns watching off.
    if (watch_) watch_->stop();
    watch_.reset();
    if (!willSleep) return;
    watch_ = LogindSleepWatch::start(context_, watchQueue_, std::move(queue), std::move(willSleep));
}

} // namespace velvane
