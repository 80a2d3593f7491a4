#include "Velvane/platform/linux/LinuxPowerManagement.hpp"
#include "Velvane/platform/linux/XcbConnection.hpp"
#include "Velvane/platform/linux/XcbDisplayList.hpp"
#include "Velvane/platform/linux/XcbPermissionProbe.hpp"
#include "Velvane/system/MacSystem.hpp"
#include "Velvane/system/PermissionsMonitor.hpp"

#include "support/FakePowerManagement.hpp"
#include "support/SimulatedClock.hpp"

#include "Ombrel/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <xcb/screensaver.h>

using namespace velvane;

namespace {

// The X server the test command started (Xvfb), through DISPLAY.
std::optional<std::string> testDisplay() {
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
    ASSERT_FALSE(displays.empty());
    EXPECT_TRUE(displays.front().isMain);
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
    monitor->refresh();
    EXPECT_TRUE(monitor->screenRecording());
    EXPECT_TRUE(monitor->accessibility());
}

TEST(XDesktop, WithoutADisplayNothingIsGrantedOrListed) {
    for (const std::string display : {"", ":9999"}) {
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
    if (!x || !xcb_get_extension_data(x.get(), &xcb_screensaver_id)->present)
        GTEST_SKIP() << "no MIT-SCREEN-SAVER on " << *display;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorin-no-bus", 1);

    ombrel::ThreadPool pool(1);
    LinuxPowerManagement power(pool.context(), pool.makeQueue("power"));
    const auto first = power.inhibitIdle("An iPhone is controlling this Mac with Quorin");
    ASSERT_TRUE(first);
    const auto second = power.inhibitIdle("An iPhone is controlling this Mac with Quorin");
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    power.releaseIdle(*first);
    power.releaseIdle(*second);
    power.releaseIdle(*second); // a second release of the same handle is harmless

    ::unsetenv("DISPLAY");
    EXPECT_EQ(power.inhibitIdle("An iPhone is controlling this Mac with Quorin"), std::nullopt);
    ::setenv("DISPLAY", display->c_str(), 1);
}

} // namespace
