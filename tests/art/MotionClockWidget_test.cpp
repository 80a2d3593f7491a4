// GLib first: Qt's keyword macros would otherwise rewrite its declarations.
#include <gio/gio.h>

#include "Velvane/ui/art/DesktopReducedMotion.hpp"
#include "Velvane/ui/art/MotionClockWidget.hpp"
#include "Velvane/ui/art/GrantedTransition.hpp"
#include "Velvane/ui/art/MenuBarIllustration.hpp"
#include "Velvane/ui/art/PowerProfileSaving.hpp"

#include "support/SimulatedClock.hpp"

#include <QApplication>

#include <gtest/gtest.h>

namespace velvane {
namespace {

class FakeSetting final : public MotionSetting {
public:
    bool value() const override { return value_; }
    void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }
    void set(bool v) {
        value_ = v;
        if (onChange_) {
            onChange_();
        }
    }

private:
    bool value_ = false;
    std::function<void()> onChange_;
};

// A shown, active clock widget hosting the menu-bar drawing (still moment 2.8 s, 30 frames a
// second), with fake desktop settings and virtual time.
class MotionClockWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        widget = std::make_unique<MotionClockWidget>(std::make_unique<MenuBarIllustration>(), clock,
                                                     reduceMotion, powerSaving);
        widget->resize(460, 200);
        widget->show();
        activate(widget.get());
    }

    static void activate(QWidget* w) {
        w->activateWindow();
        QApplication::setActiveWindow(w);
        QApplication::processEvents();
    }

    // The time the drawing is handed when it is painted now.
    double paintedTime() {
        widget->grab();
        return widget->lastTime();
    }

    ombrel::SimulatedClock clock;
    FakeSetting reduceMotion;
    FakeSetting powerSaving;
    std::unique_ptr<MotionClockWidget> widget;
    const ombrel::TimePoint start = clock.now();

    double sinceStart() const { return ombrel::toSeconds(clock.now() - start); }
};

TEST_F(MotionClockWidgetTest, AnimatesAtItsFrameRateWithTimeSinceStart) {
    ASSERT_TRUE(widget->isActiveWindow());
    EXPECT_TRUE(widget->isTicking());
    EXPECT_EQ(widget->timerInterval(), 33); // 1 / 30 s
    clock.advance(ombrel::seconds(2.5));
    EXPECT_DOUBLE_EQ(paintedTime(), 2.5);
}

TEST_F(MotionClockWidgetTest, ReducedMotionAndPowerSavingShowTheStillMomentWithoutFrames) {
    for (FakeSetting* setting : {&reduceMotion, &powerSaving}) {
        clock.advance(ombrel::seconds(1));
        setting->set(true);
        EXPECT_FALSE(widget->isTicking());
        EXPECT_DOUBLE_EQ(paintedTime(), MenuBarIllustration::still);
        clock.advance(ombrel::seconds(4));
        setting->set(false);
        // Resumes at the current time since start, not where it stood.
        EXPECT_TRUE(widget->isTicking());
        EXPECT_DOUBLE_EQ(paintedTime(), sinceStart());
    }
}

TEST_F(MotionClockWidgetTest, HiddenOrInactiveWindowPausesWithoutStill) {
    // Reported hidden by its window (covered): paused, and the time is not the still moment.
    clock.advance(ombrel::seconds(1.5));
    widget->setWindowHidden(true);
    EXPECT_FALSE(widget->isTicking());
    EXPECT_DOUBLE_EQ(paintedTime(), 1.5);
    widget->setWindowHidden(false);
    EXPECT_TRUE(widget->isTicking());

    // Another window becomes the active one.
    QWidget other;
    other.show();
    activate(&other);
    ASSERT_FALSE(widget->isActiveWindow());
    EXPECT_FALSE(widget->isTicking());
    activate(widget.get());
    EXPECT_TRUE(widget->isTicking());

    // Hidden outright, and minimised.
    widget->hide();
    EXPECT_FALSE(widget->isTicking());
    widget->showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(widget->isTicking());
    widget->showNormal();
    activate(widget.get());
    EXPECT_TRUE(widget->isTicking());
}

// While hidden the widget draws nothing at all: its timer is stopped, so the event loop has no
// frame to produce however long it runs.
TEST_F(MotionClockWidgetTest, HiddenWidgetDrawsNoFrames) {
    auto runLoop = [] {
        QTimer::singleShot(200, [] { QApplication::exit(0); });
        QApplication::exec();
    };
    // Shown, the same loop does produce frames: the count below is not zero by accident.
    long long before = widget->framesPainted();
    runLoop();
    EXPECT_GT(widget->framesPainted(), before);

    widget->hide();
    before = widget->framesPainted();
    runLoop();
    EXPECT_EQ(widget->framesPainted(), before);
    EXPECT_FALSE(widget->isTicking());
}

// The desktop's animation switch, through GSettings' in-memory backend, followed live.
TEST(DesktopReducedMotion, FollowsTheDesktopSwitch) {
    qputenv("GSETTINGS_BACKEND", "memory");
    DesktopReducedMotion setting;
    if (!setting.available()) {
        GTEST_SKIP() << "the desktop interface schema is not installed";
    }
    int changes = 0;
    setting.setOnChange([&] { ++changes; });
    EXPECT_FALSE(setting.value());
    GSettings* writer = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_boolean(writer, "enable-animations", FALSE);
    QApplication::processEvents();
    EXPECT_TRUE(setting.value());
    EXPECT_GE(changes, 1);
    g_settings_set_boolean(writer, "enable-animations", TRUE);
    QApplication::processEvents();
    EXPECT_FALSE(setting.value());
    g_object_unref(writer);
}

TEST(GrantedSeal, TransitionCurves) {
    // Reduced motion: an ease over 0.2 s, fading only.
    EXPECT_DOUBLE_EQ(grantedTransition(0, true), 0);
    EXPECT_DOUBLE_EQ(grantedTransition(0.1, true), 0.5);
    EXPECT_DOUBLE_EQ(grantedTransition(0.2, true), 1);
    EXPECT_DOUBLE_EQ(sealLook(0.5, true).scale, 1);
    // Otherwise a spring that overshoots, settles by its length, and a scale from 0.3.
    double peak = 0;
    for (double t = 0; t < 1; t += 0.01) {
        peak = std::max(peak, grantedTransition(t, false));
    }
    EXPECT_GT(peak, 1.05);
    EXPECT_NEAR(grantedTransition(grantedTransitionLength(false), false), 1, 1e-3);
    EXPECT_DOUBLE_EQ(sealLook(0, false).scale, 0.3);
    EXPECT_DOUBLE_EQ(sealLook(1.1, false).opacity, 1);
}

TEST_F(MotionClockWidgetTest, GrantedSealEntersAndLeavesWhilePaused) {
    widget->grab(); // shown once: later changes animate
    reduceMotion.set(true); // still and paused, yet the seal still moves
    widget->setGranted(true);
    EXPECT_DOUBLE_EQ(widget->sealProgress(), 0);
    clock.advance(ombrel::seconds(0.1));
    EXPECT_DOUBLE_EQ(widget->sealProgress(), 0.5);
    clock.advance(ombrel::seconds(0.05));
    widget->setGranted(false); // reversed midway: leaves from where it stood
    const double from = widget->sealProgress();
    EXPECT_GT(from, 0.5);
    clock.advance(ombrel::seconds(0.2));
    EXPECT_DOUBLE_EQ(widget->sealProgress(), 0);
}

TEST(PowerProfileSaving, OnlyThePowerSaverProfileSaves) {
    EXPECT_TRUE(PowerProfileSaving::isSaving(QStringLiteral("power-saver")));
    for (const char* profile : {"balanced", "performance", ""}) {
        EXPECT_FALSE(PowerProfileSaving::isSaving(QLatin1String(profile))) << profile;
    }
    // With no daemon on the bus (or no bus) the machine is not saving power.
    PowerProfileSaving live;
    SUCCEED() << "power saving now: " << live.value();
}

} // namespace
} // namespace velvane
