/*
 * Shows MenuState values in a real MenuPanel and reads the result back from its widgets, by object
 * name, text or property. Clicks travel the other way: the Actions given to the constructor write
 * into local counters and lists, which the tests compare at the end. A test usually shows several
 * states in one panel, so lookups take only widgets visible to that panel and pass over hidden
 * ones. Some tests also save pictures of the panel; a failed save fails the test.
 */
#include "Velvane/ui/MenuPanel.hpp"
#include "Velvane/ui/MenuTexts.hpp"

#include "Velvane/remote/RemoteAccessStatusLine.hpp"

#include "UiTestApp.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <set>

namespace velvane {
namespace {

// A string_view need not end in a null byte, so the length is passed along with the pointer.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Screenshots of what a person sees, kept beside the build for review.
void saveScreenshot(QWidget& panel, const std::string& name) {
    const QString dir = QStringLiteral(QUORIN_ARTEFACTS_DIR) + "/panel";
    QDir().mkpath(dir);
    // The panel is mostly grabbed without having been opened on screen, so it is first fitted to
    // its present content; otherwise the picture could keep the size of an earlier state.
    panel.adjustSize();
    EXPECT_TRUE(panel.grab().save(dir + "/" + QString::fromStdString(name) + ".png")) << name;
}

// The quiet starting point: advertising, with both permissions granted, so no permissions section
// appears. Phones, login item and updater keep the defaults of MenuState, and each test sets just
// what it is about.
MenuState baseState() {
    MenuState state;
    state.status = MenuState::statusLine(CompanionServer::Advertising{47470}, "Studio");
    state.screenRecording = true;
    state.accessibility = true;
    return state;
}

// The key is 32 bytes that all hold the length of the id, so "a", "bb" and "ccc" get keys of 1s,
// 2s and 3s. Two ids of equal length would share a key; give a new phone an id of another length.
TrustedDevice phone(const std::string& id, const std::string& name) {
    return TrustedDevice{id, name, ombrel::Bytes(32, static_cast<std::uint8_t>(id.size())), 0};
}

// Labels come first and buttons after them, so the order is not that of the layout. Callers search
// the list and must not compare positions.
std::vector<QString> visibleTexts(QWidget& panel) {
    std::vector<QString> out;
    // isVisibleTo asks whether the label would show if the panel did, so this works on a panel
    // that was never opened. isVisible would be false for everything in it.
    for (auto* label : panel.findChildren<QLabel*>())
        if (!label->text().isEmpty() && label->isVisibleTo(&panel)) out.push_back(label->text());
    for (auto* button : panel.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&panel)) out.push_back(button->text());
    return out;
}

template <class W>
W* named(QWidget& panel, const char* name) {
    // Returns null for no match and also for two or more, so a widget left visible twice after a
    // rebuild fails a test just as a missing one does.
    auto all = panel.findChildren<W*>(name);
    all.removeIf([&](W* w) { return !w->isVisibleTo(&panel); });
    return all.size() == 1 ? all.front() : nullptr;
}

int visibleCount(QWidget& panel, const char* name) {
    int n = 0;
    // The bool adds 1 for a visible widget and 0 for a hidden one.
    for (auto* w : panel.findChildren<QWidget*>(name)) n += w->isVisibleTo(&panel);
    return n;
}

// Qt needs its application object before the first widget, so it is requested before each test.
// The leading :: on the base class matters: inside this namespace, plain "testing" finds the
// project's own helpers first.
class MenuPanelTest : public ::testing::Test {
protected:
    void SetUp() override { testing::uiApp(); }
};

// The panel is rebuilt while it is open (the tray refreshes it as soon as it appears): its content
// must still count toward its height, or the open panel shrinks to its frame.
TEST_F(MenuPanelTest, RebuiltWhileOpenItKeepsTheHeightOfItsContent) {
    MenuPanel panel(MenuPanel::Actions{});
    MenuState state;
    panel.show(state);
    const int closedHeight = panel.height();
    // The qualified name is needed because MenuPanel's show(state) hides QWidget's show() without
    // arguments. This call opens the panel; the next one rebuilds it while open.
    panel.QWidget::show();
    panel.show(state);
    EXPECT_EQ(panel.height(), closedHeight);
    // Equal heights alone would also pass if both had collapsed to the frame, so a lower bound is
    // checked too.
    EXPECT_GT(panel.height(), 100);
    panel.hide();
}

TEST_F(MenuPanelTest, StatusLineInEveryServerStateWithItsDotAndTryAgain) {
    const struct {
        const char* name;
        CompanionServer::Status status;
        MenuState::Dot dot;
    } cases[] = {
        {"advertising", CompanionServer::Advertising{47470}, MenuState::Dot::green},
        {"failed", CompanionServer::Failed{"The port is in use."}, MenuState::Dot::red},
        {"stopped", CompanionServer::Stopped{}, MenuState::Dot::red},
        {"starting", CompanionServer::Starting{}, MenuState::Dot::yellow},
    };
    int tries = 0;
    MenuPanel::Actions actions;
    actions.tryAgain = [&] { ++tries; };
    MenuPanel panel(actions);
    for (const auto& c : cases) {
        auto state = baseState();
        state.status = MenuState::statusLine(c.status, "Studio");
        panel.show(state);
        auto* text = named<QLabel>(panel, "statusText");
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->text().toStdString(), state.status.text);
        EXPECT_EQ(text->accessibleName().toStdString(), "Status: " + state.status.text);
        auto* dot = named<QLabel>(panel, "statusDot");
        ASSERT_TRUE(dot);
        // The colour is read from a dynamic property holding the Dot value as an int, not from
        // pixels.
        EXPECT_EQ(dot->property("dot").toInt(), static_cast<int>(c.dot)) << c.name;
        auto* tryAgain = named<QPushButton>(panel, "tryAgain");
        // The button must exist in the failed state and be absent in the three others. The click
        // below therefore happens once in the whole loop, which is why tries ends at 1.
        EXPECT_EQ(tryAgain != nullptr, std::holds_alternative<CompanionServer::Failed>(c.status)) << c.name;
        if (tryAgain) tryAgain->click();
        saveScreenshot(panel, std::string("status-") + c.name);
    }
    EXPECT_EQ(tries, 1);
    // The advertising line shows the port as plain digits.
    panel.show(baseState());
    EXPECT_EQ(named<QLabel>(panel, "statusText")->text(), QString::fromUtf8("Visible as “Studio” (port 47470)"));
}

TEST_F(MenuPanelTest, PermissionsSectionAndItsDividerOnlyWhileOneIsMissing) {
    const struct {
        bool screen, accessibility;
        // True as soon as one of the two permissions is missing, so three of the four combinations
        // show the section.
        bool section;
    } cases[] = {{true, true, false}, {false, true, true}, {true, false, true}, {false, false, true}};
    int setUps = 0;
    MenuPanel::Actions actions;
    actions.setUp = [&] { ++setUps; };
    MenuPanel panel(actions);
    for (const auto& c : cases) {
        auto state = baseState();
        state.screenRecording = c.screen;
        state.accessibility = c.accessibility;
        panel.show(state);
        EXPECT_EQ(visibleCount(panel, "permissionsSection"), c.section ? 1 : 0);
        // Three dividers belong to the panel in this state, and the section brings a fourth. A
        // divider left behind without its section would give 4 where 3 is expected.
        EXPECT_EQ(visibleCount(panel, "divider"), c.section ? 4 : 3);
    }
    saveScreenshot(panel, "permissions-missing");
    // The panel still shows the last row, with both permissions missing. The button is found by
    // its text, and every match is clicked, so a count of 1 proves that two missing permissions
    // share a single button.
    for (auto* b : panel.findChildren<QPushButton*>())
        if (b->isVisibleTo(&panel) && b->text() == q(texts::setUp)) b->click();
    EXPECT_EQ(setUps, 1);
}

TEST_F(MenuPanelTest, PhoneRowsOfferDisconnectOrForgetForTheirOwnPhone) {
    std::vector<std::string> disconnected;
    std::vector<TrustedDevice> forgotten;
    MenuPanel::Actions actions;
    actions.disconnect = [&](const std::string& id) { disconnected.push_back(id); };
    actions.forget = [&](const TrustedDevice& d) { forgotten.push_back(d); };
    MenuPanel panel(actions);

    auto state = baseState();
    panel.show(state);
    auto shown = visibleTexts(panel);
    EXPECT_NE(std::find(shown.begin(), shown.end(), q(texts::noIPhonePaired)), shown.end());
    saveScreenshot(panel, "phones-none");

    // The last member is the id of the connected client and decides the button: Ana and Cy have
    // one and get Disconnect, Ben has none and gets Forget. The state text plays no part, as Cy's
    // row shows.
    state.phones = {
        {phone("a", "Ana's iPhone"), "Viewing your screen", "client-a"},
        {phone("bb", "Ben's iPhone"), "Not connected", std::nullopt},
        {phone("ccc", "Cy's iPhone"), "Last seen 3 seconds ago", "client-c"},
    };
    panel.show(state);
    EXPECT_EQ(visibleCount(panel, "phoneRow"), 3);
    shown = visibleTexts(panel);
    EXPECT_EQ(std::find(shown.begin(), shown.end(), q(texts::noIPhonePaired)), shown.end());
    saveScreenshot(panel, "phones-three");

    for (auto* row : panel.findChildren<QWidget*>("phoneRow")) {
        // Rows that are no longer visible are skipped, so that their buttons aren't clicked as
        // well.
        if (!row->isVisibleTo(&panel)) continue;
        const auto id = row->property("deviceID").toString().toStdString();
        auto* disconnect = row->findChild<QPushButton*>("disconnect");
        auto* forget = row->findChild<QPushButton*>("forget");
        // Comparing the two tests with != demands exactly one button: a row with both or with
        // neither fails.
        ASSERT_TRUE((disconnect != nullptr) != (forget != nullptr)) << id;
        if (disconnect) {
            EXPECT_EQ(disconnect->accessibleName().toStdString(),
                      "Disconnect " + std::string(id == "a" ? "Ana's iPhone" : "Cy's iPhone"));
            disconnect->click();
        } else {
            EXPECT_EQ(forget->accessibleName(), QString("Forget Ben's iPhone"));
            forget->click();
        }
    }
    // Disconnect passes on the client's id, "client-a", and not the device's id "a". Forget,
    // below, hands over the whole device, because a phone that isn't connected has no client id.
    EXPECT_EQ(disconnected, (std::vector<std::string>{"client-a", "client-c"}));
    ASSERT_EQ(forgotten.size(), 1u);
    EXPECT_EQ(forgotten.front(), phone("bb", "Ben's iPhone"));
}

TEST_F(MenuPanelTest, UpdateButtonStates) {
    const struct {
        const char* name;
        bool enabled, canCheck, pending;
        const char* text; // none: no button
    } cases[] = {
        {"update-not-configured", false, true, true, nullptr},
        {"update-ready", true, true, false, "Check for Updates…"},
        {"update-busy", true, false, false, "Check for Updates…"},
        {"update-pending", true, true, true, "Update Available…"},
    };
    int checks = 0;
    MenuPanel::Actions actions;
    actions.checkForUpdates = [&] { ++checks; };
    MenuPanel panel(actions);
    for (const auto& c : cases) {
        auto state = baseState();
        state.updaterEnabled = c.enabled;
        state.canCheckForUpdates = c.canCheck;
        state.hasPendingUpdate = c.pending;
        panel.show(state);
        auto* button = named<QPushButton>(panel, "update");
        ASSERT_EQ(button != nullptr, c.text != nullptr) << c.name;
        if (!button) continue;
        EXPECT_EQ(button->text(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(button->isEnabled(), c.canCheck) << c.name;
        EXPECT_EQ(!button->icon().isNull(), c.pending) << c.name;
        button->click();
        saveScreenshot(panel, c.name);
    }
    EXPECT_EQ(checks, 2); // a disabled button does not act
}

TEST_F(MenuPanelTest, TogglesAndQuitReachTheirActionsAndEveryFixedTextIsTheCatalogues) {
    std::vector<std::pair<std::string, bool>> toggled;
    int quits = 0;
    MenuPanel::Actions actions;
    actions.setLargerText = [&](bool on) { toggled.emplace_back("larger", on); };
    actions.setOpenAtLogin = [&](bool on) { toggled.emplace_back("login", on); };
    actions.quit = [&] { ++quits; };
    MenuPanel panel(actions);
    auto state = baseState();
    state.login = LoginItem::State::needsApproval;
    panel.show(state);
    EXPECT_TRUE(named<QCheckBox>(panel, "openAtLogin")->isChecked());
    auto shown = visibleTexts(panel);
    EXPECT_NE(std::find(shown.begin(), shown.end(), q(texts::loginNeedsApproval)), shown.end());

    state.login = LoginItem::State::off;
    state.largerTextWhileConnected = true;
    state.phones = {{phone("a", "Ana's iPhone"), "Connected", "client-a"}};
    panel.show(state);
    named<QCheckBox>(panel, "largerText")->click();
    named<QCheckBox>(panel, "openAtLogin")->click();
    named<QPushButton>(panel, "quit")->click();
    EXPECT_EQ(toggled, (std::vector<std::pair<std::string, bool>>{{"larger", false}, {"login", true}}));
    EXPECT_EQ(quits, 1);

    const std::set<QString> catalogue = {
        q(texts::productName), q(texts::connectAwayFromHome), q(texts::iPhones), q(texts::pairIPhone),
        q(texts::disconnect), q(texts::forget), q(texts::largerText), q(texts::largerTextCaption),
        q(texts::openAtLogin), q(texts::openAtLoginCaption), q(texts::quit), q(texts::setUp),
        q(texts::permissionsNeeded), q(texts::permissionsText), q(texts::tryAgain),
        q(texts::checkForUpdates), q(texts::updateAvailable), q(texts::loginNeedsApproval), q(texts::openLoginItems),
        q(texts::noIPhonePaired), q(RemoteAccessStatusLine::of(state.remoteAccess).caption)};
    const std::set<QString> data = {q(state.status.text), "Ana's iPhone", "Connected"};
    for (const auto& text : visibleTexts(panel)) {
        EXPECT_TRUE(catalogue.count(text) || data.count(text)) << text.toStdString();
    }
}

} // namespace
} // namespace velvane
