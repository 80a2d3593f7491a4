/*
 * Drives the view model of the setup pages with fake permissions, a fake pairing host, defaults
 * kept in memory and a simulated clock. The tests check which page comes next, what is spoken,
 * when pairing begins and ends, and what is stored for the next run. Values read while the model
 * is built, such as the stored resume step, must be set before Fixture::make(). Much depends on
 * the window: opening it shows the resumed page and starts polling, while closing it ends pairing,
 * drops a pending move and returns to the welcome page.
 */
#include "Velvane/setup/OnboardingViewModel.hpp"

#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velvane {
namespace {

using S = OnboardingStep;
using namespace std::chrono_literals;

// Answers from plain fields, so a test can grant or revoke at any moment. Changing a field sends
// no notice; the test calls permissionChanged() itself where the model should hear of it. The
// request methods grant nothing and return the present state. openPrivacyPane() notes the anchor
// and returns settingsPane, which is false by default and stands for a desktop with no such page.
class FakeSetupPermissions final : public SetupPermissions {
public:
    bool screen = false, input = false;
    bool polling = false;
    bool settingsPane = false;
    int refreshes = 0;
    std::vector<std::string> panes;

    bool screenRecording() const override { return screen; }
    bool accessibility() const override { return input; }
    void refresh() override { ++refreshes; }
    void startPolling() override { polling = true; }
    void stopPolling() override { polling = false; }
    bool requestScreenRecording() override { return screen; }
    bool requestAccessibility() override { return input; }
    bool openPrivacyPane(std::string_view anchor) override {
        panes.emplace_back(anchor);
        return settingsPane;
    }
};

// Counts calls instead of keeping a flag, so that a second begin or an extra end shows up in a
// test.
class FakePairingHost final : public PairingHost {
public:
    bool paired = false;
    int begins = 0, ends = 0;
    bool hasTrustedDevice() const override { return paired; }
    void beginPairing() override { ++begins; }
    void endPairing() override { ++ends; }
};

// Holds the fakes and what the model's callbacks report. The callbacks capture this, so a fixture
// has to outlive the model made from it and must not be moved; the tests declare it first.
struct Fixture {
    ombrel::SimulatedClock clock;
    std::shared_ptr<FakeSetupPermissions> permissions = std::make_shared<FakeSetupPermissions>();
    std::shared_ptr<FakePairingHost> pairing = std::make_shared<FakePairingHost>();
    std::shared_ptr<ombrel::UserDefaults> defaults = ombrel::UserDefaults::inMemory();
    std::vector<std::string> spoken;
    bool relaunchWorks = true;
    int relaunches = 0;

    std::shared_ptr<OnboardingViewModel> make() {
        OnboardingViewModel::Collaborators c;
        c.permissions = permissions;
        c.pairing = pairing;
        c.defaults = defaults;
        c.announce = [this](std::string_view text) { spoken.emplace_back(text); };
        c.relaunch = [this] {
            ++relaunches;
            return relaunchWorks;
        };
        // The queue runs on the simulated clock, so a delayed move happens only when a test
        // advances the time.
        c.mainQueue = clock.makeQueue("main");
        return OnboardingViewModel::make(std::move(c));
    }
};

// Gives a page a readable name for failure messages. The names are indexed by raw value, so they
// must follow the order of the enum, where 0 is welcome and 4 is done.
const char* name(S s) {
    static const char* names[] = {"welcome", "screenRecording", "accessibility", "pairing", "done"};
    return names[rawValue(s)];
}

TEST(OnboardingViewModel, NextAndBackSkipGrantedPermissionsInEveryCombination) {
    // Both arrays are indexed by the raw value of the page started from. In the second row the
    // screen is granted and input is not: next[0] is accessibility because page 1 is skipped,
    // back[3] is accessibility, and back[2] jumps over page 1 to welcome.
    const struct {
        bool screen, input;
        // Where next() and back() lead from welcome, screenRecording, accessibility, pairing, done.
        std::array<S, 5> next, back;
    } cases[] = {
        {false, false, {S::screenRecording, S::accessibility, S::pairing, S::done, S::done},
         {S::welcome, S::welcome, S::screenRecording, S::accessibility, S::pairing}},
        {true, false, {S::accessibility, S::accessibility, S::pairing, S::done, S::done},
         {S::welcome, S::welcome, S::welcome, S::accessibility, S::pairing}},
        {false, true, {S::screenRecording, S::pairing, S::pairing, S::done, S::done},
         {S::welcome, S::welcome, S::screenRecording, S::screenRecording, S::pairing}},
        {true, true, {S::pairing, S::pairing, S::pairing, S::done, S::done},
         {S::welcome, S::welcome, S::welcome, S::welcome, S::pairing}},
    };
    for (const auto& c : cases) {
        // The same table holds with and without a paired phone, since the pairing page is not
        // skipped in either case.
        for (bool phone : {false, true}) {
            for (const auto from : allOnboardingSteps) {
                Fixture f;
                f.permissions->screen = c.screen;
                f.permissions->input = c.input;
                f.pairing->paired = phone;
                auto model = f.make();
                // The arguments are the page, whether the move counts as forward, and whether to
                // announce it. With the last one false nothing is spoken here, so the count below
                // comes from next() alone.
                model->go(from, true, false);
                model->next();
                EXPECT_EQ(model->step(), c.next[rawValue(from)])
                    << "next from " << name(from) << " screen " << c.screen << " input " << c.input;
                EXPECT_EQ(f.spoken.size(), from == S::done ? 0u : 1u);
                model->go(from, true, false);
                model->back();
                EXPECT_EQ(model->step(), c.back[rawValue(from)])
                    << "back from " << name(from) << " screen " << c.screen << " input " << c.input;
                // Going back from welcome leads nowhere, so the direction is checked only where a
                // move took place.
                if (from != S::welcome) {
                    EXPECT_FALSE(model->movedForward());
                }
            }
        }
    }
}

TEST(OnboardingViewModel, PrimaryButtonHeadingAndMarksFollowPermissionsAndPhones) {
    // The button follows the state of its own page and no other. The second row has input and a
    // phone but no screen permission, and the screen page still says Skip. Skip is also the one
    // title that is not the default button.
    const struct {
        S step;
        bool screen, input, phone;
        const char* primary;
        bool isDefault;
    } cases[] = {
        {S::welcome, false, false, false, "Continue", true},
        {S::screenRecording, false, true, true, "Skip", false},
        {S::screenRecording, true, false, false, "Continue", true},
        {S::accessibility, true, false, true, "Skip", false},
        {S::accessibility, false, true, false, "Continue", true},
        {S::pairing, true, true, false, "Skip", false},
        {S::pairing, false, false, true, "Continue", true},
        {S::done, false, false, false, "Finish", true},
        {S::done, true, true, true, "Finish", true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.permissions->screen = c.screen;
        f.permissions->input = c.input;
        f.pairing->paired = c.phone;
        auto model = f.make();
        model->go(c.step, true, false);
        EXPECT_EQ(model->primaryButtonTitle(), c.primary) << name(c.step);
        EXPECT_EQ(model->isPrimaryDefault(), c.isDefault) << name(c.step);
        // The heading of the last page is asked for whatever page is shown, and needs both
        // permissions and a phone to be the finished one.
        EXPECT_EQ(model->heading(S::done), c.screen && c.input && c.phone ? "You’re All Set" : "Almost There");
        // Welcome counts as satisfied once another page is shown, while the last page does not,
        // even in the final row where nothing is missing.
        EXPECT_EQ(model->isSatisfied(S::welcome), c.step != S::welcome);
        EXPECT_FALSE(model->isSatisfied(S::done));
    }
}

TEST(OnboardingViewModel, StoredResumeStepIsReadOnceAndOnlyWholeNumbersNamingAPageCount) {
    // The text "3" and the number 2.5 are close to valid pages but are neither rounded nor
    // converted, and true is not taken as 1. The numbers 7 and -1 are whole but lie outside 0 to
    // 4.
    const struct {
        const char* what;
        std::optional<ombrel::Json> stored;
        std::optional<S> resume;
    } cases[] = {
        {"0", ombrel::Json(0), S::welcome},
        {"1", ombrel::Json(1), S::screenRecording},
        {"2", ombrel::Json(2), S::accessibility},
        {"3", ombrel::Json(3), S::pairing},
        {"4", ombrel::Json(4), S::done},
        {"7", ombrel::Json(7), std::nullopt},
        {"-1", ombrel::Json(-1), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
        {"text", ombrel::Json("3"), std::nullopt},
        {"fraction", ombrel::Json(2.5), std::nullopt},
        {"true", ombrel::Json(true), std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.stored) f.defaults->setValue(OnboardingViewModel::resumeStepKey, *c.stored);
        auto model = f.make();
        EXPECT_EQ(model->resumeStep(), c.resume) << c.what;
        // Building the model removes the key even if its value was no use, so a stored step serves
        // one run and a bad one does not linger.
        EXPECT_FALSE(f.defaults->value(OnboardingViewModel::resumeStepKey)) << c.what;
    }
}

TEST(OnboardingViewModel, PairingCodeIsHeldExactlyWhileTheWindowShowsThePairingPage) {
    Fixture f;
    f.permissions->screen = f.permissions->input = true;
    f.defaults->setInteger(OnboardingViewModel::resumeStepKey, 3);
    auto model = f.make();
    // Moving while the window is closed touches no code.
    model->go(S::pairing, true, false);
    model->go(S::accessibility, false, false);
    EXPECT_EQ(f.pairing->begins, 0);

    // Opening applies the stored step 3, the pairing page, over the accessibility page chosen
    // while the window was closed.
    model->windowDidOpen();
    EXPECT_EQ(model->step(), S::pairing);
    EXPECT_TRUE(f.spoken.empty()) << "a resumed page is not announced";
    EXPECT_EQ(f.pairing->begins, 1);
    model->windowDidOpen();
    EXPECT_EQ(f.pairing->begins, 1) << "opened twice, begun once";
    // Leaving the pairing page ends the code, and reaching the last page also records that setup
    // has been shown.
    model->next();
    EXPECT_EQ(model->step(), S::done);
    EXPECT_EQ(f.pairing->ends, 1);
    EXPECT_EQ(f.defaults->boolean(OnboardingViewModel::didShowOnboardingKey), true);
    model->back();
    EXPECT_EQ(f.pairing->begins, 2);
    // A move to the page already shown must not begin a second code.
    model->go(S::pairing, true, true);
    EXPECT_EQ(f.pairing->begins, 2);
    model->windowDidClose();
    EXPECT_EQ(f.pairing->ends, 2);
    // The first close has already ended the code, so this one must not end it again.
    model->windowDidClose();
    EXPECT_EQ(f.pairing->ends, 2);
    EXPECT_EQ(model->step(), S::welcome);
    EXPECT_FALSE(f.permissions->polling);

    // Reopened on the pairing page through "Set Up…" style moves: the window's opening begins it.
    model->go(S::pairing, true, false);
    // The resume step was used up by the first opening, so this one keeps the page just chosen and
    // begins pairing there.
    model->windowDidOpen();
    EXPECT_EQ(f.pairing->begins, 3);
    model->windowDidClose();
    EXPECT_EQ(f.pairing->ends, 3);
}

TEST(OnboardingViewModel, DetectedGrantIsAnnouncedAndMovesOnAfterTheDelayUnlessSomethingIntervenes) {
    for (const char* intervention : {"none", "back", "close", "other page", "revoked"}) {
        Fixture f;
        auto model = f.make();
        model->windowDidOpen();
        EXPECT_TRUE(f.permissions->polling);
        model->next();
        ASSERT_EQ(model->step(), S::screenRecording);
        // next() has announced the page, and that line would get in the way of the comparisons
        // below.
        f.spoken.clear();
        const std::string what = intervention;
        if (what == "other page") {
            f.permissions->input = true;
            model->permissionChanged(S::accessibility);
        } else if (what == "revoked") {
            // The screen field is still false here, so the model is told of a change that is not a
            // grant.
            model->permissionChanged(S::screenRecording);
        } else {
            f.permissions->screen = true;
            model->permissionChanged(S::screenRecording);
        }
        // The move is due 1600 ms after the grant. At 1599 ms the page must still stand, which
        // leaves one millisecond in which going back or closing can cancel it.
        f.clock.advance(1599ms);
        EXPECT_EQ(model->step(), S::screenRecording) << what;
        if (what == "back") model->back();
        if (what == "close") model->windowDidClose();
        f.clock.advance(1ms);
        // The further ten seconds show that a cancelled move does not come late, and that the
        // normal one stops at the next page, whose permission is missing.
        f.clock.advance(10s);
        if (what == "none") {
            // The spoken number is the raw value plus one: accessibility is 2, so it is step 3 of
            // 5.
            EXPECT_EQ(f.spoken, (std::vector<std::string>{"Screen Recording allowed", "Step 3 of 5: Control This Mac"}));
            EXPECT_EQ(model->step(), S::accessibility);
        } else if (what == "back") {
            EXPECT_EQ(model->step(), S::welcome);
        } else if (what == "close") {
            EXPECT_EQ(model->step(), S::welcome);
            // The one line is the grant, spoken before the window closed; the return to welcome is
            // silent.
            EXPECT_EQ(f.spoken.size(), 1u);
        } else {
            EXPECT_TRUE(f.spoken.empty()) << what;
            EXPECT_EQ(model->step(), S::screenRecording) << what;
        }
    }
}

TEST(OnboardingViewModel, ResumedGrantedPageShowsSilentlyThenMovesOnWithAnAnnouncement) {
    Fixture f;
    f.permissions->input = true;
    // Page 2 is accessibility, already granted. The model still shows it first and plans the move,
    // where next() would have skipped it.
    f.defaults->setInteger(OnboardingViewModel::resumeStepKey, 2);
    auto model = f.make();
    model->windowDidOpen();
    EXPECT_EQ(model->step(), S::accessibility);
    EXPECT_TRUE(f.spoken.empty());
    EXPECT_TRUE(model->hasPendingAdvance());
    // go() to the current step only cancels the pending move.
    model->go(S::accessibility, true, true);
    EXPECT_FALSE(model->hasPendingAdvance());
    // Sets the delayed move up again by hand, as the go() above has just cancelled it.
    model->scheduleAdvance(S::accessibility);
    f.clock.advance(OnboardingViewModel::advanceDelay);
    EXPECT_EQ(model->step(), S::pairing);
    EXPECT_EQ(f.spoken, (std::vector<std::string>{"Step 4 of 5: Pair Your iPhone"}));
}

TEST(OnboardingViewModel, AnnouncementsFillTheirPlaceholdersOnceWithPlainNames) {
    Fixture f;
    auto model = f.make();
    model->next();
    // An explicit go() does not stop at the pages in between, and the heading reads Almost There
    // because nothing is granted or paired.
    model->go(S::done, true, true);
    EXPECT_EQ(f.spoken, (std::vector<std::string>{"Step 2 of 5: Share This Mac’s Screen", "Step 5 of 5: Almost There"}));
    f.spoken.clear();
    model->next();
    model->go(S::welcome, false, false);
    model->back();
    EXPECT_TRUE(f.spoken.empty()) << "next on done and back on welcome say nothing";

    model->windowDidOpen();
    model->go(S::pairing, true, false);
    // The name itself contains placeholders and markup. It must be spoken exactly as given, so the
    // finished text may not be filled in a second time.
    model->didPair(std::string("<b>Ana</b> %@ %lld"));
    model->didPair(std::nullopt);
    model->go(S::accessibility, true, false);
    // Nothing is spoken for this pairing, because the pairing page is no longer shown; the one
    // before it had no name to speak.
    model->didPair(std::string("Ben"));
    EXPECT_EQ(f.spoken, (std::vector<std::string>{"Paired with <b>Ana</b> %@ %lld"}));
}

TEST(OnboardingViewModel, RequestsAndRelaunchKeepTheStepForTheNextRunOnlyWhenQuitting) {
    for (bool terminating : {false, true}) {
        Fixture f;
        auto model = f.make();
        model->windowDidOpen();
        model->go(S::accessibility, true, false);
        model->requestAccessibility();
        EXPECT_EQ(model->requested(), (std::set<S>{S::accessibility}));
        // The request stores the current page at once. Closing the window removes it again unless
        // the model was told of termination first, so setTerminating() has to come before
        // windowDidClose().
        EXPECT_EQ(f.defaults->integer(OnboardingViewModel::resumeStepKey), 2);
        EXPECT_EQ(f.permissions->panes, (std::vector<std::string>{"Privacy_Accessibility"}));
        // No settings page on this desktop: the page says what it needs instead.
        EXPECT_EQ(model->needsPlatformHint(), (std::set<S>{S::accessibility}));
        if (terminating) model->setTerminating();
        model->windowDidClose();
        EXPECT_EQ(f.defaults->integer(OnboardingViewModel::resumeStepKey).has_value(), terminating);
        EXPECT_TRUE(model->requested().empty());
        EXPECT_TRUE(model->needsPlatformHint().empty());
    }

    Fixture f;
    // The relaunch callback will report failure. The page must be stored all the same, and the
    // failure stays visible until the window closes.
    f.relaunchWorks = false;
    auto model = f.make();
    model->windowDidOpen();
    model->go(S::screenRecording, true, false);
    f.permissions->screen = true;
    model->requestScreenRecording();
    EXPECT_TRUE(f.permissions->panes.empty()) << "granted: nothing to open";
    model->relaunch();
    EXPECT_EQ(f.relaunches, 1);
    EXPECT_TRUE(model->relaunchFailed());
    EXPECT_EQ(f.defaults->integer(OnboardingViewModel::resumeStepKey), 1);
    model->windowDidClose();
    EXPECT_FALSE(model->relaunchFailed());

    // The last page was not visited with this model, so the flag checked next comes from finish()
    // itself.
    model->finish();
    EXPECT_EQ(f.defaults->boolean(OnboardingViewModel::didShowOnboardingKey), true);
}

TEST(OnboardingViewModel, SetUpGoesToTheFirstMissingPermissionAnnouncingOnlyWhenOpen) {
    Fixture f;
    f.permissions->screen = true;
    auto model = f.make();
    model->setUp();
    EXPECT_EQ(model->step(), S::accessibility);
    EXPECT_TRUE(f.spoken.empty());
    model->windowDidOpen();
    f.permissions->input = true;
    // Both permissions are held now, so setUp() falls back to the welcome page, even though no
    // phone is paired. The window is open this time, hence the announcement.
    model->setUp();
    EXPECT_EQ(model->step(), S::welcome);
    EXPECT_EQ(f.spoken, (std::vector<std::string>{"Step 1 of 5: Welcome to Quorin"}));
}

} // namespace
} // namespace velvane
