/*
 * Drives the setup window as a user would, with key presses and button clicks, while the harness
 * stands in for permissions, phones and time. Each action is checked on several sides: the model's
 * step, the stored defaults, the spoken texts and the buttons in view. Polling and delayed steps
 * are set off by advancing the harness clock, so the tests don't sleep. Pictures of the pages are
 * saved along the way.
 */
#include "Velvane/setup/SetupTexts.hpp"
#include "Velvane/ui/SetupWindows.hpp"

#include "SetupUiSupport.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace velvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using S = OnboardingStep;

// `windows` is declared last, so it is destroyed before the harness it works on and before
// `spoken`, which its announcer writes to. That callback captures `this`, so a Walk must not be
// moved.
struct Walk {
    SetupUi ui{false, false};
    std::vector<std::string> spoken;
    std::unique_ptr<SetupWindows> windows;

    Walk() {
        auto c = ui.collaborators();
        c.announce = [this](std::string_view text) { spoken.emplace_back(text); };
        // Relaunching always reports failure, which keeps the test process alive and leads to the
        // relaunch-failed page.
        c.relaunch = [] { return false; };
        windows = std::make_unique<SetupWindows>(std::move(c));
    }
    // Valid only while a setup window exists, so open() or setUp() must come first.
    OnboardingWindow& window() { return *windows->setupWindow(); }
    OnboardingViewModel& model() { return *windows->model(); }
    // Delivers the press straight to the window, whichever widget has the focus, then runs the
    // events it caused so that the next check sees their effect.
    void key(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&window(), &press);
        QApplication::processEvents();
    }
    QString heading() { return window().currentPage()->findChild<QLabel*>("heading")->text(); }
    // Checks the page's heading, the step marks' name and the visible buttons, and keeps a picture.
    void expectPage(const char* name, std::string_view heading, int number, std::vector<std::string> buttons) {
        // Lets the window come to rest before anything is read or pictured.
        settle();
        EXPECT_EQ(this->heading(), q(heading)) << name;
        EXPECT_EQ(window().controls().indicator().accessibleName(),
                  QString("Step %1 of 5").arg(number)) << name;
        // Sorted so that callers may name the buttons in any order. The lists must be equal, so an
        // unexpected button fails as much as a missing one.
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(visibleButtons(window()), buttons) << name;
        EXPECT_TRUE(window().grab().save(artefact("setup", name))) << name;
    }
};

// One continuous run: each part starts from the state the previous one left, so the order of the
// steps matters.
TEST(OnboardingWindow, WalkThroughEveryPageWithKeysAndButtons) {
    Walk w;
    w.windows->open(SetupWindows::onboardingID);
    auto& model = w.model();
    auto& defaults = *w.ui.h.defaults;
    EXPECT_TRUE(model.isOpen());
    EXPECT_EQ(w.window().size(), QSize(560, 560));
    EXPECT_EQ(w.window().windowTitle(), q(texts::setUpWindowTitle));
    w.expectPage("1-welcome", texts::welcomeTitle, 1, {"later", "primary"});
    EXPECT_EQ(w.window().controls().primary().text(), q(texts::continueTitle));

    w.key(Qt::Key_Return);
    EXPECT_EQ(model.step(), S::screenRecording);
    w.expectPage("2-screen-recording", texts::screenRecordingTitle, 2, {"allow", "back", "later", "primary"});
    EXPECT_EQ(w.window().controls().primary().text(), q(texts::skip));
    // Return presses the page's allow button, the one default button here.
    w.key(Qt::Key_Return);
    EXPECT_EQ(model.step(), S::screenRecording);
    // The request stores the step to resume at, counted from zero: 1 for the page marked as step
    // 2.
    EXPECT_EQ(defaults.integer(OnboardingViewModel::resumeStepKey), 1);
    w.expectPage("2-screen-recording-requested", texts::screenRecordingTitle, 2,
                 {"allow", "back", "later", "primary", "relaunch"});
    // The relaunch fails, so the button it came from is gone from the next list while the allow
    // button stays.
    w.window().findChild<QPushButton*>("relaunch")->click();
    EXPECT_TRUE(model.relaunchFailed());
    w.expectPage("2-screen-recording-relaunch-failed", texts::screenRecordingTitle, 2,
                 {"allow", "back", "later", "primary"});

    // The grant is seen by the window's poll, spoken, and the flow moves on 1.6 s later.
    w.ui.h.probe.screenCapture = true;
    // One second is enough for the poll to notice the changed probe. The page still shows the
    // grant at this point, until the delay below has passed.
    w.ui.h.clock.advance(1s);
    EXPECT_EQ(w.spoken.back(), "Screen Recording allowed");
    w.expectPage("2-screen-recording-granted", texts::screenRecordingTitle, 2, {"back", "later", "primary"});
    EXPECT_EQ(w.window().controls().primary().text(), q(texts::continueTitle));
    w.ui.h.clock.advance(OnboardingViewModel::advanceDelay);
    EXPECT_EQ(model.step(), S::accessibility);
    EXPECT_EQ(w.spoken.back(), "Step 3 of 5: Control This Mac");
    w.expectPage("3-accessibility", texts::accessibilityTitle, 3, {"allow", "back", "later", "primary"});

    // Back passes over the granted Screen Recording page.
    w.window().controls().back().click();
    EXPECT_EQ(model.step(), S::welcome);
    w.key(Qt::Key_Return);
    // Going forward skips the granted page too: Return leads from step 1 straight to step 3.
    EXPECT_EQ(model.step(), S::accessibility);
    // Accessibility is still not granted, so this click skips it. Arriving at the pairing page
    // creates the invite checked below.
    w.window().controls().primary().click();
    EXPECT_EQ(model.step(), S::pairing);
    EXPECT_TRUE(w.ui.h.server->pairingInvite());
    w.expectPage("4-pairing", texts::pairingTitle, 4, {"back", "copyPairingLink", "later", "primary", "storeButton"});
    auto* stage = w.window().stage().pairingStage();
    // Must stop the test here when null, since the stage is dereferenced from the next line on.
    ASSERT_TRUE(stage);
    EXPECT_TRUE(stage->code()->showsImage());
    // Not the default while Skip: Return does nothing.
    w.key(Qt::Key_Return);
    EXPECT_EQ(model.step(), S::pairing);

    w.ui.pairPhone("Ana’s iPhone");
    // Pairing is announced and sealed on the same page; unlike a grant, it doesn't move the flow
    // on by itself in this run. The main button turns to Continue and answers Return again.
    EXPECT_EQ(w.spoken.back(), "Paired with Ana’s iPhone");
    EXPECT_TRUE(stage->showsSeal());
    w.expectPage("4-pairing-paired", texts::pairingTitle, 4, {"back", "copyPairingLink", "later", "primary", "storeButton"});
    EXPECT_EQ(w.window().controls().primary().text(), q(texts::continueTitle));

    w.key(Qt::Key_Return);
    EXPECT_EQ(model.step(), S::done);
    EXPECT_FALSE(w.ui.h.server->pairingInvite()) << "leaving the pairing page ended the code";
    EXPECT_EQ(defaults.boolean(OnboardingViewModel::didShowOnboardingKey), true);
    w.expectPage("5-done", texts::almostThere, 5, {"awayLink", "back", "primary"});
    EXPECT_EQ(w.window().controls().primary().text(), q(texts::finish));
    EXPECT_TRUE(w.window().controls().primary().icon().isNull());
    // Escape does nothing on the last page.
    w.key(Qt::Key_Escape);
    EXPECT_TRUE(w.window().isVisible());

    // Stored by hand so that its absence after the click proves that finishing removes it.
    defaults.setInteger(OnboardingViewModel::resumeStepKey, 4);
    w.window().controls().primary().click();
    QApplication::processEvents();
    // Accepts a window that is already destroyed as well as one that is only hidden.
    EXPECT_FALSE(w.windows->setupWindow() && w.windows->setupWindow()->isVisible());
    EXPECT_FALSE(defaults.value(OnboardingViewModel::resumeStepKey));
    // The model is still used after its window has closed, so it must not be owned by the window.
    // It is back at the first step, ready for another opening.
    EXPECT_FALSE(model.isOpen());
    EXPECT_EQ(model.step(), S::welcome);
}

TEST(OnboardingWindow, EscapeClosesWithLaterAndDropsTheResumeStep) {
    Walk w;
    w.ui.h.probe.accessibility = true;
    // Makes the permissions take in the changed probe before setUp() picks the step. With
    // accessibility granted and screen recording not, it opens at screen recording.
    w.ui.h.permissions->refresh();
    w.windows->setUp();
    EXPECT_EQ(w.model().step(), S::screenRecording);
    // Leaves a resume step in the defaults, so the check after Escape has something to see
    // removed.
    w.window().findChild<QPushButton*>("allow")->click();
    EXPECT_EQ(w.ui.h.defaults->integer(OnboardingViewModel::resumeStepKey), 1);
    w.key(Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(w.model().isOpen());
    EXPECT_FALSE(w.ui.h.defaults->value(OnboardingViewModel::resumeStepKey));
    // Closing must also end the polling for grants, or it would go on with no window to show them.
    EXPECT_FALSE(w.ui.h.permissions->isPolling());
}

// The first case has everything missing, the second everything in place, which also switches the
// heading. Statuses are expected in the order screen, input, phones.
TEST(OnboardingWindow, DonePageSumsUpPermissionsAndPhones) {
    const struct {
        bool screen, input;
        std::vector<std::string> phones;
        const char* heading;
        std::vector<QString> statuses;
    } cases[] = {
        {false, false, {}, "Almost There", {"Not allowed yet", "Not allowed yet", "Not paired yet"}},
        {true, true, {"Ana", "Ben", "Cy"}, "You’re All Set", {"Allowed", "Allowed", "Paired with Ana, Ben and Cy"}},
    };
    for (const auto& c : cases) {
        SetupUi ui(c.screen, c.input);
        for (const auto& name : c.phones) {
            // Each phone pairs under an invite of its own, ended before the next begins.
            ui.h.server->beginPairing();
            ui.pairPhone(name);
            ui.h.server->endPairing();
        }
        auto k = ui.collaborators();
        SetupWindows windows(std::move(k));
        // The step is chosen before the window opens, so the window is built on the last page
        // without walking through the others.
        windows.model()->go(S::done, true, false);
        windows.open(SetupWindows::onboardingID);
        settle();
        auto* page = windows.setupWindow()->currentPage();
        EXPECT_EQ(page->findChild<QLabel*>("heading")->text(), QString::fromUtf8(c.heading));
        std::vector<QString> statuses;
        // Reads the text kept in the property and not the one on display, so the label's way of
        // showing a long list of names doesn't affect the result.
        for (auto* s : page->findChildren<QLabel*>("summaryStatus")) statuses.push_back(s->property("fullText").toString());
        EXPECT_EQ(statuses, c.statuses);
        windows.setupWindow()->grab().save(artefact("setup", std::string("5-done-") + (c.phones.empty() ? "missing" : "ready")));
    }
}

} // namespace
} // namespace velvane
