/*
 * Drives LinuxPowerManagement against a fake logind and a fake screensaver on two private buses.
 * SetUp starts the bus daemons, points the environment at them and starts one thread that answers
 * the D-Bus calls. The method handlers record what they were asked in a shared FakeDesktop and
 * take their answers from its flags. A test sets those flags, calls the power object and reads the
 * record back through `seen`, which holds the same mutex. Sleep and resume signals go the other
 * way: a test stores a value in `emitPrepare` and the serving thread emits it.
 */
#include "Velvane/platform/linux/LinuxPowerManagement.hpp"

#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"

#include "Ombrel/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace velvane;

namespace {

// Waits for something another process or thread does; fails the test after a bound.
template <class F>
bool eventually(F condition, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

// What the fake logind and screensaver saw and how they answer. Guarded by `mutex`.
struct FakeDesktop {
    std::mutex mutex;
    // When false, Lock still replies with success but the locked state does not change, as on a
    // desktop with no locker listening.
    bool logindLocks = true;
    bool screenSaverLocks = true;
    bool suspendRefused = false;
    bool lockedHint = false;
    bool screenSaverActive = false;
    int suspends = 0;
    // Stays -1 until a Suspend is accepted, so a recorded 0 proves the call came and was not
    // interactive.
    int suspendInteractive = -1;
    int logindLockCalls = 0;
    int screenSaverLockCalls = 0;
    // Counts every inhibitor handed out and does not go down on release: 1 after the first, 2 once
    // it is taken again.
    int delayInhibitors = 0;
    std::vector<std::pair<std::uint32_t, std::string>> inhibitors; // cookie, reason
    std::uint32_t nextCookie = 40;
    int delayReadEnd = -1; // the read end of the last delay inhibitor handed out
    // The PrepareForSleep argument to emit, 1 for going to sleep and 0 for resumed; -1 means
    // nothing is pending. Atomic because tests set it without the mutex.
    std::atomic<int> emitPrepare{-1};
};

FakeDesktop* desktopOf(void* userdata) { return static_cast<FakeDesktop*>(userdata); }

int suspendMethod(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* d = desktopOf(data);
    int interactive = 0;
    // sd-bus reads a D-Bus boolean into an int, so a C++ bool would be too small here.
    sd_bus_message_read(m, "b", &interactive);
    std::lock_guard guard(d->mutex);
    // The error becomes the caller's D-Bus error reply, and a refused call leaves the counters as
    // they were.
    if (d->suspendRefused) return sd_bus_error_set(error, "org.freedesktop.login1.NotAllowed", "Not allowed here");
    ++d->suspends;
    d->suspendInteractive = interactive;
    return sd_bus_reply_method_return(m, "");
}

// Models a delay lock with a pipe: the caller receives the write end and the read end stays here.
// Once every copy of the write end is closed, polling the read end reports a hangup, which is how
// a test sees the release.
int inhibitMethod(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* d = desktopOf(data);
    const char *what, *who, *why, *mode;
    sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    {
        std::lock_guard guard(d->mutex);
        ++d->delayInhibitors;
        if (d->delayReadEnd >= 0) ::close(d->delayReadEnd);
        d->delayReadEnd = fds[0];
    }
    // The message carries its own duplicate of the descriptor, so ours must be closed after the
    // reply; left open, it would keep the read end from ever hanging up.
    const int r = sd_bus_reply_method_return(m, "h", fds[1]);
    ::close(fds[1]);
    return r;
}

// Serves both GetSession and GetSessionByPID, ignoring their arguments; the path must match the
// one where `serve` registers the session object.
int getSessionMethod(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/login1/session/c7");
}

int sessionLockMethod(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* d = desktopOf(data);
    std::lock_guard guard(d->mutex);
    ++d->logindLockCalls;
    if (d->logindLocks) d->lockedHint = true;
    return sd_bus_reply_method_return(m, "");
}

int lockedHintProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                       sd_bus_error*) {
    auto* d = desktopOf(data);
    std::lock_guard guard(d->mutex);
    // A property getter only appends its value to the reply; sd-bus sends it.
    return sd_bus_message_append(reply, "b", d->lockedHint ? 1 : 0);
}

int screenSaverInhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* d = desktopOf(data);
    const char *app, *reason;
    sd_bus_message_read(m, "ss", &app, &reason);
    std::lock_guard guard(d->mutex);
    const std::uint32_t cookie = d->nextCookie++;
    // `reason` points into the message, so it is copied into a string that outlives the call.
    d->inhibitors.emplace_back(cookie, reason);
    return sd_bus_reply_method_return(m, "u", cookie);
}

int screenSaverUnInhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* d = desktopOf(data);
    std::uint32_t cookie = 0;
    sd_bus_message_read(m, "u", &cookie);
    std::lock_guard guard(d->mutex);
    // An unknown cookie removes nothing and still gets a normal reply.
    std::erase_if(d->inhibitors, [&](const auto& i) { return i.first == cookie; });
    return sd_bus_reply_method_return(m, "");
}

int screenSaverLock(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* d = desktopOf(data);
    std::lock_guard guard(d->mutex);
    ++d->screenSaverLockCalls;
    if (d->screenSaverLocks) d->screenSaverActive = true;
    return sd_bus_reply_method_return(m, "");
}

int screenSaverGetActive(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* d = desktopOf(data);
    std::lock_guard guard(d->mutex);
    return sd_bus_reply_method_return(m, "b", d->screenSaverActive ? 1 : 0);
}

const sd_bus_vtable managerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Suspend", "b", "", suspendMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibitMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSession", "s", "o", getSessionMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", getSessionMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable sessionTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Lock", "", "", sessionLockMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("LockedHint", "b", lockedHintProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

const sd_bus_vtable screenSaverTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", screenSaverInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnInhibit", "u", "", screenSaverUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Lock", "", "", screenSaverLock, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetActive", "", "b", screenSaverGetActive, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// Two private buses standing in for the system and session buses, with a fake logind on one and a
// fake screensaver on the other, served by one thread. Nothing reaches the machine's own services.
class PowerServicesTest : public ::testing::Test {
protected:
    // Declared before the daemons and so destroyed after them, since their sockets and
    // configurations live in it.
    ombrel::testing::TemporaryFolder folder{"quorin-power"};
    std::unique_ptr<ombrel::Subprocess> systemDaemon;
    std::unique_ptr<ombrel::Subprocess> sessionDaemon;
    FakeDesktop desktop;
    std::atomic<bool> serving{false};
    std::atomic<bool> stop{false};
    std::thread server;

    std::optional<std::string> startBus(const std::string& name, std::unique_ptr<ombrel::Subprocess>& daemon) {
        const auto conf = folder / (name + ".conf");
        // The policy has to allow owning names, or the fakes could not claim the logind and
        // screensaver names.
        ombrel::testing::writeFile(conf, "<busconfig><type>session</type><listen>unix:path=" + (folder / name).string() +
                                             "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                             "<allow own=\"*\"/></policy></busconfig>");
        daemon = std::make_unique<ombrel::Subprocess>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--print-address=1"});
        // The daemon prints its address once it is listening, so this line doubles as the ready
        // signal; without it in five seconds the result is empty.
        return daemon->waitForLine([](const std::string& l) { return l.starts_with("unix:"); }, std::chrono::seconds(5));
    }

    void SetUp() override {
        if (ombrel::Subprocess::run({"sh", "-c", "command -v dbus-daemon"}).exitCode != 0)
            GTEST_SKIP() << "needs dbus-daemon";
        const auto systemAddress = startBus("system", systemDaemon);
        const auto sessionAddress = startBus("session", sessionDaemon);
        ASSERT_TRUE(systemAddress && sessionAddress) << "the private buses did not start";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemAddress->c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionAddress->c_str(), 1);
        ::setenv("XDG_SESSION_ID", "c7", 1);
        // Started only after the environment is set, because opening the buses in `serve` reads
        // the addresses from it.
        server = std::thread([this] { serve(); });
        ASSERT_TRUE(eventually([&] { return serving.load(); })) << "the fake services did not start";
    }

    void TearDown() override {
        stop = true;
        // TearDown also runs after a skipped or failed SetUp, when there may be no thread to join.
        // The join comes before the close below because the thread can replace `delayReadEnd`.
        if (server.joinable()) server.join();
        if (desktop.delayReadEnd >= 0) ::close(desktop.delayReadEnd);
    }

    void serve() {
        sd_bus* system = nullptr;
        sd_bus* session = nullptr;
        sd_bus_slot* slots[4] = {};
        if (sd_bus_open_system(&system) < 0 || sd_bus_open_user(&session) < 0) return;
        // The objects are registered before the names are requested, so a client that finds a name
        // also finds its methods.
        sd_bus_add_object_vtable(system, &slots[0], "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 managerTable, &desktop);
        sd_bus_add_object_vtable(system, &slots[1], "/org/freedesktop/login1/session/c7",
                                 "org.freedesktop.login1.Session", sessionTable, &desktop);
        sd_bus_add_object_vtable(session, &slots[2], "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                 screenSaverTable, &desktop);
        if (sd_bus_request_name(system, "org.freedesktop.login1", 0) < 0 ||
            sd_bus_request_name(session, "org.freedesktop.ScreenSaver", 0) < 0)
            return;
        serving = true;
        while (!stop) {
            // Taking the value and putting back -1 in one step emits each stored request once.
            const int prepare = desktop.emitPrepare.exchange(-1);
            if (prepare >= 0)
                sd_bus_emit_signal(system, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "PrepareForSleep", "b", prepare);
            // Both buses are drained before polling, since messages sd-bus has already read into
            // its queue would not wake the descriptor.
            while (sd_bus_process(system, nullptr) > 0) {}
            while (sd_bus_process(session, nullptr) > 0) {}
            // The 10 ms limit bounds how long a new `emitPrepare` or `stop` waits to be noticed,
            // as neither wakes the poll.
            pollfd fds[2] = {{sd_bus_get_fd(system), POLLIN, 0}, {sd_bus_get_fd(session), POLLIN, 0}};
            ::poll(fds, 2, 10);
        }
        // The fourth slot is never filled; unreferencing null does nothing.
        for (auto* slot : slots) sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(system);
        sd_bus_flush_close_unref(session);
    }

    template <class F>
    auto seen(F f) {
        std::lock_guard guard(desktop.mutex);
        // Returns by value, so the result is a copy that can be used after the lock is gone.
        return f(desktop);
    }
};

TEST_F(PowerServicesTest, KeepAwakeAndSleepGoToTheDesktopServices) {
    ombrel::ThreadPool pool(1);
    LinuxPowerManagement power(pool.context(), pool.makeQueue("power"));

    const auto handle = power.inhibitIdle("An iPhone is controlling this Mac with Quorin");
    ASSERT_TRUE(handle);
    // Checked without waiting, so `inhibitIdle` must not return before the screensaver has
    // recorded the request.
    EXPECT_EQ(seen([](FakeDesktop& d) { return d.inhibitors.size(); }), 1u);
    EXPECT_EQ(seen([](FakeDesktop& d) { return d.inhibitors[0].second; }), "An iPhone is controlling this Mac with Quorin");
    power.releaseIdle(*handle);
    EXPECT_EQ(seen([](FakeDesktop& d) { return d.inhibitors.size(); }), 0u);

    power.suspend();
    EXPECT_EQ(seen([](FakeDesktop& d) { return d.suspends; }), 1);
    EXPECT_EQ(seen([](FakeDesktop& d) { return d.suspendInteractive; }), 0);
    seen([](FakeDesktop& d) { return d.suspendRefused = true; });
    EXPECT_THROW(power.suspend(), PowerError);
}

TEST_F(PowerServicesTest, ALockIsConfirmedOrReported) {
    ombrel::ThreadPool pool(1);
    LinuxPowerManagement power(pool.context(), pool.makeQueue("power"));

    // logind's session locks and says so.
    EXPECT_NO_THROW(power.lockSession());
    EXPECT_EQ(seen([](FakeDesktop& d) { return d.logindLockCalls; }), 1);
    EXPECT_EQ(seen([](FakeDesktop& d) { return d.screenSaverLockCalls; }), 0);

    // No locker behind logind: the screensaver locks instead.
    seen([](FakeDesktop& d) { return d.logindLocks = false, d.lockedHint = false; });
    EXPECT_NO_THROW(power.lockSession());
    // logind answered without an error but LockedHint stayed false, so this call shows that the
    // reply alone was not taken as a lock.
    EXPECT_EQ(seen([](FakeDesktop& d) { return d.screenSaverLockCalls; }), 1);

    // Nothing locks: reported, not assumed.
    seen([](FakeDesktop& d) { return d.screenSaverLocks = false, d.screenSaverActive = false; });
    EXPECT_THROW(power.lockSession(), PowerError);
}

TEST_F(PowerServicesTest, WillSleepRunsUnderADelayInhibitorTakenAgainAfterResume) {
    ombrel::ThreadPool pool(2);
    LinuxPowerManagement power(pool.context(), pool.makeQueue("power"));
    auto main = pool.makeQueue("main");
    std::atomic<int> told{0};
    std::atomic<bool> heldWhileTold{false};
    power.watchSleep(main, [&] {
        // The system must still be waiting for us while the handler runs.
        const int readEnd = seen([](FakeDesktop& d) { return d.delayReadEnd; });
        pollfd fd{readEnd, POLLIN, 0};
        // A poll result of 0 means no hangup yet, so the write end is still open somewhere.
        heldWhileTold = ::poll(&fd, 1, 0) == 0;
        // Raised after `heldWhileTold` is stored, so a test thread that sees 1 also sees the final
        // answer.
        ++told;
    });
    // The inhibitor must be held before the sleep signal goes out, or there would be nothing to
    // check in the handler.
    ASSERT_TRUE(eventually([&] { return seen([](FakeDesktop& d) { return d.delayInhibitors; }) == 1; }));

    desktop.emitPrepare = 1;
    ASSERT_TRUE(eventually([&] { return told.load() == 1; }));
    EXPECT_TRUE(heldWhileTold);
    // Released once the handler has run: the read end sees the write end close.
    const int readEnd = seen([](FakeDesktop& d) { return d.delayReadEnd; });
    // This wait has to end before the resume is emitted: the next Inhibit call closes this read
    // end when it stores a new one.
    EXPECT_TRUE(eventually([&] {
        pollfd fd{readEnd, POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP);
    }));

    desktop.emitPrepare = 0;
    EXPECT_TRUE(eventually([&] { return seen([](FakeDesktop& d) { return d.delayInhibitors; }) == 2; }));
    // Resume takes a new inhibitor but must not run the handler again.
    EXPECT_EQ(told.load(), 1);

    // The handler refers to `told` and `heldWhileTold`, which are destroyed before `power` and
    // `pool`, so it is dropped while they still exist.
    power.watchSleep(main, nullptr);
    pool.stop();
}

} // namespace
