/*
 * Covers two parts of the application's life. The quit routine runs its named steps once, in the
 * order they were added, and a step that throws does not stop the rest. The updater takes over a
 * driver, starts it only when feed and key are usable, and passes the driver's state and pending
 * finds on to one observer; a fake driver stands in for the real one.
 */
#include "Velvane/app/QuitRoutine.hpp"
#include "Velvane/app/Updater.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velvane {
namespace {

TEST(QuitRoutine, RunsEveryStepOnceInOrderEvenPastAFailingOne) {
    QuitRoutine routine;
    std::vector<std::string> ran;
    routine.add("setup", [&] { ran.push_back("setup"); });
    routine.add("display modes", [&] {
        ran.push_back("display modes");
        throw std::runtime_error("no randr");
    });
    routine.add("input", [&] { ran.push_back("input"); });
    // A step without an action is accepted and leaves no trace in the list of what ran.
    routine.add("inhibitors", {});
    EXPECT_TRUE(routine.run());
    // A second quit path (a signal during the menu's quit) does nothing more.
    EXPECT_FALSE(routine.run());
    EXPECT_EQ(ran, (std::vector<std::string>{"setup", "display modes", "input"}));
    EXPECT_TRUE(routine.hasRun());
}

// Counts the starts and keeps the observer it is given, so that a test can change canCheck and
// then call the observer as a driver would.
class FakeDriver final : public UpdateDriver {
public:
    void start() override { ++starts; }
    bool canCheckForUpdates() const override { return canCheck; }
    void setCanCheckObserver(std::function<void()> o) override { observer = std::move(o); }
    void checkForUpdates() override { ++checks; }

    int starts = 0;
    int checks = 0;
    bool canCheck = true;
    std::function<void()> observer;
};

TEST(Updater, ConfiguredOnlyWithAKeyAndAnHttpsFeed) {
    // Spaces and tabs around the values are ignored, but a leading newline is not. The scheme has
    // to be https in lower case, and a key of blanks counts as no key.
    const struct {
        const char* feed;
        const char* key;
        bool configured;
    } cases[] = {
        {"https://updates.example/feed.xml", "key", true},
        {"  \thttps://updates.example/feed.xml", "key\t\t", true},
        {"http://updates.example/feed.xml", "key", false},
        {"HTTPS://updates.example/feed.xml", "key", false},
        {"https://updates.example/feed.xml", "   ", false},
        {"", "key", false},
        {"\nhttps://updates.example/feed.xml", "key", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Updater::isConfigured({c.feed, c.key}), c.configured) << c.feed << "|" << c.key;
        auto driver = std::make_unique<FakeDriver>();
        // Taken before the move, since the updater owns the driver afterwards.
        auto* raw = driver.get();
        Updater updater({c.feed, c.key}, std::move(driver));
        EXPECT_EQ(updater.isEnabled(), c.configured);
        EXPECT_EQ(updater.controller() != nullptr, c.configured);
        // Only a configured updater is sure to hold its driver, so raw is not touched in the other
        // cases.
        if (c.configured) {
            EXPECT_EQ(raw->starts, 1);
        }
    }
}

TEST(Updater, WithoutAnUpdateSourceTheEntryStaysAbsent) {
    Updater updater({}, nullptr);
    EXPECT_FALSE(updater.isEnabled());
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_FALSE(updater.hasPendingUpdate());
    EXPECT_EQ(updater.controller(), nullptr);
}

TEST(Updater, ABackgroundFindWaitsUntilTheUserAttendsAndCanCheckFollowsTheDriver) {
    auto driver = std::make_unique<FakeDriver>();
    auto* raw = driver.get();
    Updater updater({"https://u.example/f", "k"}, std::move(driver));
    int changes = 0;
    updater.setObserver([&] { ++changes; });
    EXPECT_TRUE(updater.canCheckForUpdates());
    raw->canCheck = false;
    // Changing canCheck tells nobody by itself; the updater hears of it through the observer it
    // gave to the driver.
    raw->observer();
    EXPECT_FALSE(updater.canCheckForUpdates());

    // With true the find leaves nothing pending; with false it stays pending until the user
    // attends to it or the session ends.
    updater.willShowUpdate(true);
    EXPECT_FALSE(updater.hasPendingUpdate());
    updater.willShowUpdate(false);
    EXPECT_TRUE(updater.hasPendingUpdate());
    updater.didReceiveAttention();
    EXPECT_FALSE(updater.hasPendingUpdate());
    updater.willShowUpdate(false);
    updater.willFinishSession();
    EXPECT_FALSE(updater.hasPendingUpdate());
    // Six matches one notification for each event since setObserver: one from the driver, three
    // from willShowUpdate, one for the attention and one for the end of the session.
    EXPECT_EQ(changes, 6);
}

} // namespace
} // namespace velvane
