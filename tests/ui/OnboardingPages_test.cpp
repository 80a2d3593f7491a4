/*
 * Tests single onboarding pages without the window around them. A real view model is wired to the
 * test harness, brought to a step, and given requests or pairings; a page built on it is then
 * inspected by the object names of its widgets. Pages take their state from the model and server
 * when built and on refresh(), so the tests call refresh() after a change before they look again.
 */
#include "Velvane/setup/SetupAdapters.hpp"
#include "Velvane/setup/SetupTexts.hpp"
#include "Velvane/ui/OnboardingPages.hpp"

#include "SetupUiSupport.hpp"

#include <gtest/gtest.h>

namespace velvane {
namespace {

using namespace testing;
using S = OnboardingStep;

// The callbacks capture `this`, so an instance must stay where it was built. `ui` is declared
// before `model` because the model is made from its parts; the model's pointer is also released
// first.
struct Pages {
    SetupUi ui;
    std::vector<std::string> spoken;
    bool relaunchWorks = false;
    std::shared_ptr<OnboardingViewModel> model;

    Pages(bool screen, bool input) : ui(screen, input) {
        OnboardingViewModel::Collaborators c;
        c.permissions = std::make_shared<MonitorSetupPermissions>(ui.h.permissions);
        c.pairing = std::make_shared<ServerPairingHost>(ui.h.server);
        c.defaults = ui.h.defaults;
        c.announce = [this](std::string_view t) { spoken.emplace_back(t); };
        // Reads the flag at the time of the call; while it is false, a relaunch counts as failed.
        c.relaunch = [this] { return relaunchWorks; };
        c.mainQueue = ui.h.mainQueue;
        model = OnboardingViewModel::make(std::move(c));
    }
    SetupContext context() { return {model, ui.h.server, {}, {}, {}}; }
};

// The pages are never shown here, so isVisible() would be false throughout; isVisibleTo() tells
// whether the widget would appear along with its page. A widget that doesn't exist counts as not
// shown.
bool shown(QWidget& page, const char* name) {
    auto* w = page.findChild<QWidget*>(name);
    return w && w->isVisibleTo(&page);
}

// A request without a grant adds the restart hint and the relaunch button. A failed relaunch takes
// the button away but leaves the hint. A grant replaces all of it with the mark, even after a
// request.
TEST(PermissionPage, ControlAreaAndRestartHintFollowRequestGrantAndRelaunch) {
    const struct {
        bool requested, granted, relaunchFailed;
        bool allow, mark, hint, relaunchButton;
    } rows[] = {
        {false, false, false, true, false, false, false}, {false, true, false, false, true, false, false},
        {true, false, false, true, false, true, true},    {true, false, true, true, false, true, false},
        {true, true, true, false, true, false, false},
    };
    for (const auto& r : rows) {
        Pages p(r.granted, false);
        p.model->windowDidOpen();
        p.model->go(S::screenRecording, true, false);
        if (r.requested) p.model->requestScreenRecording();
        if (r.relaunchFailed) p.model->relaunch();
        PermissionPage page(S::screenRecording, p.context());
        page.refresh();
        // Names the row by its three inputs, such as "101" for requested, not granted, relaunch
        // failed.
        const std::string what = std::to_string(r.requested) + std::to_string(r.granted) + std::to_string(r.relaunchFailed);
        EXPECT_EQ(shown(page, "allow"), r.allow) << what;
        EXPECT_EQ(shown(page, "grantedMark"), r.mark) << what;
        EXPECT_EQ(shown(page, "restartHint"), r.hint) << what;
        EXPECT_EQ(shown(page, "relaunch"), r.relaunchButton) << what;
        // The page has a default button exactly when the allow button shows, so Return has nothing
        // to press once access is granted.
        EXPECT_EQ(page.defaultButton() != nullptr, r.allow) << what;
        EXPECT_EQ(shown(page, "platformHint"), false) << "this probe opens a settings page";
    }
}

TEST(PermissionPage, WithoutASettingsPageTheRequestSaysWhatTheDesktopNeeds) {
    Pages p(false, false);
    p.model->windowDidOpen();
    p.model->go(S::accessibility, true, false);
    // Set before the request, so that the request already meets a desktop without a settings page.
    p.ui.h.probe.settingsPage = false;
    p.model->requestAccessibility();
    PermissionPage page(S::accessibility, p.context());
    EXPECT_TRUE(shown(page, "platformHint"));
    EXPECT_EQ(page.findChild<QLabel*>("platformHint")->text(), q(texts::accessibilityNeedsX11));
    page.resize(488, 300);
    page.grab().save(artefact("setup", "3-accessibility-no-settings-page"));
    // Granted later, seen by the poll: the hint goes.
    p.ui.h.probe.accessibility = true;
    p.ui.h.clock.advance(std::chrono::seconds(1));
    page.refresh();
    EXPECT_FALSE(shown(page, "platformHint"));
    EXPECT_TRUE(shown(page, "grantedMark"));
}

TEST(PairingPage, TellsTheModelOnlyOfChangesOfThePairedPhone) {
    Pages p(true, true);
    p.model->windowDidOpen();
    p.model->go(S::pairing, true, false);
    p.ui.pairPhone("Ana");
    // Drops what pairing Ana announced, so that what follows is due to the page alone.
    p.spoken.clear();
    // Shown while a phone has just paired: the label at once, nothing said.
    PairingPage page(p.context());
    EXPECT_TRUE(shown(page, "pairedLabel"));
    EXPECT_FALSE(shown(page, "expiryNote"));
    page.refresh();
    EXPECT_TRUE(p.spoken.empty());

    // A second phone joins with the invite's current secret, which changes the paired phone while
    // the page exists.
    auto& ben = p.ui.h.preparePhone("Ben", false);
    p.ui.h.connect(ben, p.ui.h.server->pairingInvite()->secret);
    p.ui.h.run();
    page.refresh();
    // Comparing the whole list also catches a repeated announcement.
    EXPECT_EQ(p.spoken, std::vector<std::string>{"Paired with Ben"});
    EXPECT_EQ(page.findChild<QWidget*>("pairedLabel")->findChildren<QLabel*>().back()->text(), QString("Paired with Ben"));

    // A new invite clears the paired phone: the note returns, and nothing is said.
    p.model->windowDidClose();
    // The step is set while the window is closed, so opening it lands directly on pairing and
    // starts a new invite.
    p.model->go(S::pairing, true, false);
    p.model->windowDidOpen();
    EXPECT_FALSE(p.ui.h.server->justPaired());
    page.refresh();
    EXPECT_TRUE(shown(page, "expiryNote"));
    EXPECT_EQ(p.spoken.size(), 1u);

    // No invite: no copy button; the store button stays.
    p.model->windowDidClose();
    page.refresh();
    EXPECT_FALSE(shown(page, "copyPairingLink"));
    EXPECT_TRUE(shown(page, "storeButton"));
}

// The last two names are joined by "and", earlier ones by commas. Placeholders and markup in a
// name must come out unchanged.
TEST(DonePage, JoinsNamesInOrderAsPlainText) {
    const auto device = [](std::string name) { return TrustedDevice{name, name, ombrel::Bytes(32, 1), 0}; };
    EXPECT_EQ(DonePage::pairedStatus({}), "Not paired yet");
    EXPECT_EQ(DonePage::pairedStatus({device("Ana")}), "Paired with Ana");
    EXPECT_EQ(DonePage::pairedStatus({device("Ana"), device("%@ <i>B</i>")}), "Paired with Ana and %@ <i>B</i>");
    EXPECT_EQ(DonePage::pairedStatus({device("A"), device("B"), device("C")}), "Paired with A, B and C");
}

} // namespace
} // namespace velvane
