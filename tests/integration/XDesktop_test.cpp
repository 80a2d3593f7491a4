/*
 * Runs the Linux desktop code against a live X server: the display list, the permission probe,
 * keep-awake and the watch on the desktop's settings. The tests take their server from DISPLAY and
 * skip themselves without one, except the test that names unreachable displays itself. The
 * settings test plays both sides over two connections: TestSettingsManager publishes on one, and
 * changeArrives feeds the events of the other to the XSettingsWatch under test. The keep-awake
 * test edits environment variables, which the whole process shares.
 */
#include "Velvane/platform/linux/LinuxPowerManagement.hpp"
#include "Velvane/platform/linux/XcbConnection.hpp"
#include "Velvane/platform/linux/XcbDisplayList.hpp"
#include "Velvane/platform/linux/XcbPermissionProbe.hpp"
#include "Velvane/platform/linux/XSettingsWatch.hpp"
#include "Velvane/system/MacSystem.hpp"
#include "Velvane/system/PermissionsMonitor.hpp"

#include "support/FakePowerManagement.hpp"
#include "support/SimulatedClock.hpp"
#include "support/XSettingsBlobBuilder.hpp"

#include "Ombrel/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>

#include <xcb/screensaver.h>

using namespace velvane;

namespace {

// The X server the test command started (Xvfb), through DISPLAY.
std::optional<std::string> testDisplay() {
    // Unset and empty count alike as no display. The value is copied into a string because the
    // keep-awake test later unsets the variable and then needs the old value to put it back.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::nullopt;
    return std::string(display);
}

TEST(XDesktop, DisplayListHasTheMainDisplayFirstWithItsRealSize) {
    const auto display = testDisplay();
    if (!display) GTEST_SKIP() << "no DISPLAY: needs an X server (Xvfb)";
    XcbConnection x(display);
    if (!x) GTEST_SKIP() << "cannot open " << *display;

    XcbDisplayList list(display);
    FakePowerManagement power;
    MacSystem system(list, power);
    const auto displays = system.displays();
    // An ASSERT, since front() on an empty list would be undefined behaviour.
    ASSERT_FALSE(displays.empty());
    EXPECT_TRUE(displays.front().isMain);
    // Compares with the whole X screen, so this holds only where the main display covers all of
    // it, as with a single output. On two monitors side by side the X screen would be wider than
    // the first display.
    EXPECT_EQ(displays.front().width, x.screen()->width_in_pixels);
    EXPECT_EQ(displays.front().height, x.screen()->height_in_pixels);
    EXPECT_FALSE(displays.front().name.empty());
    EXPECT_NE(displays.front().id, 0u);
    for (std::size_t i = 1; i < displays.size(); ++i) EXPECT_FALSE(displays[i].isMain);
}

TEST(XDesktop, BothPermissionsAreGrantedOnAnOpenDisplay) {
    const auto display = testDisplay();
    if (!display) GTEST_SKIP() << "no DISPLAY: needs an X server (Xvfb)";
    XcbConnection x(display);
    if (!x) GTEST_SKIP() << "cannot open " << *display;

    ombrel::SimulatedClock clock;
    XcbPermissionProbe probe(display);
    auto monitor = PermissionsMonitor::make(probe, clock.makeQueue("main"));
    // The simulated clock is never advanced, so both answers have to be there by the time refresh
    // returns.
    monitor->refresh();
    EXPECT_TRUE(monitor->screenRecording());
    EXPECT_TRUE(monitor->accessibility());
}

TEST(XDesktop, WithoutADisplayNothingIsGrantedOrListed) {
    for (const std::string display : {"", ":9999"}) {
        // Constructing the probe and the list on a display that cannot be opened must not throw:
        // the failure shows as refusals and an empty list.
        XcbPermissionProbe probe(display);
        EXPECT_FALSE(probe.screenCaptureAllowed()) << display;
        EXPECT_FALSE(probe.accessibilityAllowed()) << display;
        XcbDisplayList list(display);
        EXPECT_TRUE(list.activeOutputs().empty()) << display;
    }
}

} // namespace

namespace {

// Without a desktop's inhibitor service, keep-awake suspends the X server's own screensaver for
// as long as it is held; with neither, nothing is held. (The server does not report a suspension
// back, so only the outcome of the request is checked.)
TEST(XDesktop, KeepAwakeFallsBackToTheXScreensaver) {
    const auto display = testDisplay();
    if (!display) GTEST_SKIP() << "no DISPLAY: needs an X server (Xvfb)";
    XcbConnection x(display);
    // The order matters: the extension is only asked for on a connection that opened.
    if (!x || !xcb_get_extension_data(x.get(), &xcb_screensaver_id)->present)
        GTEST_SKIP() << "no MIT-SCREEN-SAVER on " << *display;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorin-no-bus", 1);

    // Built after the bus address has been pointed at a socket path that should not exist, so the
    // inhibitor service cannot be reached at any point of the object's life.
    ombrel::ThreadPool pool(1);
    LinuxPowerManagement power(pool.context(), pool.makeQueue("power"));
    const auto first = power.inhibitIdle("An iPhone is controlling this Mac with Quorin");
    ASSERT_TRUE(first);
    const auto second = power.inhibitIdle("An iPhone is controlling this Mac with Quorin");
    ASSERT_TRUE(second);
    // Two requests with the same reason still get handles of their own, so each can be released
    // without ending the other.
    EXPECT_NE(*first, *second);
    power.releaseIdle(*first);
    power.releaseIdle(*second);
    power.releaseIdle(*second); // a second release of the same handle is harmless

    ::unsetenv("DISPLAY");
    // With DISPLAY gone too, neither way of keeping awake is left. EXPECT and not ASSERT: a
    // failure must still reach the next line, which restores DISPLAY for later tests.
    EXPECT_EQ(power.inhibitIdle("An iPhone is controlling this Mac with Quorin"), std::nullopt);
    ::setenv("DISPLAY", display->c_str(), 1);
}

} // namespace

namespace {

// Plays the desktop's settings manager on the test display: owns the selection and publishes a
// blob with one integer setting.
class TestSettingsManager {
public:
    explicit TestSettingsManager(XcbConnection& x) : x_(x) {
        window_ = xcb_generate_id(x.get());
        // The window is never mapped; it only carries the selection and the property. X requires
        // an input-only window to have depth and border width 0, and XCB_COPY_FROM_PARENT is 0.
        xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, window_, x.screen()->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(x.get(), window_, atom("_XSETTINGS_S0"), XCB_CURRENT_TIME);
    }
    ~TestSettingsManager() { destroy(); }
    void publish(const std::string& name, std::uint32_t value) {
        const auto blob = ombrel::testing::XSettingsBlobBuilder(false, 1).integer(name, value).bytes;
        const xcb_atom_t property = atom("_XSETTINGS_SETTINGS");
        // In format 8 the length counts bytes, so the blob's size is passed as it is. Replace mode
        // drops the previous blob, so a setting that is not in the new one is gone.
        xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, window_, property, property, 8, std::uint32_t(blob.size()),
                            blob.data());
        // Requests wait in the connection's buffer until flushed; without this the watching side
        // could wait for a change the server has not been told of.
        xcb_flush(x_.get());
    }
    // Destroying the window also ends its ownership of the selection, which is how the watch
    // learns that the manager went. Clearing window_ makes the destructor's second call do
    // nothing.
    void destroy() {
        if (window_ == XCB_NONE) return;
        xcb_destroy_window(x_.get(), window_);
        xcb_flush(x_.get());
        window_ = XCB_NONE;
    }

private:
    xcb_atom_t atom(const std::string& name) {
        // The 0 asks the server to create the atom if it does not exist yet. A failed request
        // gives XCB_NONE.
        auto r = xcbReply(xcb_intern_atom_reply(x_.get(), xcb_intern_atom(x_.get(), 0, std::uint16_t(name.size()), name.c_str()), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_NONE);
    }
    // Only referred to: the connection must outlive the manager, as the destructor still sends
    // requests on it.
    XcbConnection& x_;
    xcb_window_t window_ = XCB_NONE;
};

// Hands the watch the events of its connection until it reports a change, for at most five seconds.
bool changeArrives(XcbConnection& x, XSettingsWatch& watch) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // The poll's result is ignored on purpose. Events may already sit in xcb's own queue, read
        // along with an earlier reply, and then the socket shows nothing; so the queue is looked
        // at after each wait of at most 100 ms.
        pollfd p{xcb_get_file_descriptor(x.get()), POLLIN, 0};
        ::poll(&p, 1, 100);
        while (auto* event = xcb_poll_for_event(x.get())) {
            const bool changed = watch.handle(event);
            std::free(event);
            // Returns at the first change and leaves later events queued for the next call.
            if (changed) return true;
        }
    }
    return false;
}

TEST(XDesktop, SettingsManagerValueIsFollowedUntilTheManagerGoes) {
    const auto display = testDisplay();
    if (!display) GTEST_SKIP() << "no DISPLAY: needs an X server (Xvfb)";
    XcbConnection managerSide(display), watchSide(display);
    if (!managerSide || !watchSide) GTEST_SKIP() << "cannot open " << *display;
    // A display such as ":0.1" names another screen, while the manager's selection name and the
    // watch are both fixed to screen 0.
    if (std::string(*display).find('.') != std::string::npos) GTEST_SKIP() << "the test manager plays screen 0 only";

    {
        XSettingsWatch none(watchSide.get(), 0, "Gtk/EnableAnimations");
        EXPECT_FALSE(none.hasManager());
        EXPECT_EQ(none.value(), std::nullopt);
    }
    TestSettingsManager manager(managerSide);
    manager.publish("Gtk/EnableAnimations", 0);
    XSettingsWatch watch(watchSide.get(), 0, "Gtk/EnableAnimations");
    ASSERT_TRUE(watch.hasManager());
    // 0 is a real value here: an absent setting would be nullopt and fail the comparison.
    EXPECT_EQ(watch.value(), 0);

    manager.publish("Gtk/EnableAnimations", 1);
    ASSERT_TRUE(changeArrives(watchSide, watch));
    EXPECT_EQ(watch.value(), 1);

    manager.publish("Net/DoubleClickTime", 250); // a blob without the setting
    ASSERT_TRUE(changeArrives(watchSide, watch));
    EXPECT_EQ(watch.value(), std::nullopt);

    manager.destroy();
    // The value was already nullopt before this, so the report has to come from the manager's
    // going and not from a changed value.
    ASSERT_TRUE(changeArrives(watchSide, watch));
    EXPECT_FALSE(watch.hasManager());
    EXPECT_EQ(watch.value(), std::nullopt);
}

} // namespace
