/*
 * Checks when the setup window opens by itself: run() decides from the facts, calls the given
 * function if it should open, and remembers that it did. That memory lasts as long as the opener,
 * so each table row gets a new one.
 */
#include "Velvane/app/SetupOpener.hpp"

#include <gtest/gtest.h>

namespace velvane {
namespace {

TEST(SetupOpener, OpensAtLaunchOnlyWhileSetupIsUnfinished) {
    // The first fact opens setup whatever the other two say. Without it, either of the others is
    // enough to keep setup closed.
    const struct {
        const char* what;
        SetupOpener::Facts facts;
        bool opens;
    } cases[] = {
        {"first launch", {false, false, false}, true},
        {"after a relaunch with a saved step, even when shown before", {true, true, true}, true},
        {"finished once, a permission revoked since", {false, true, false}, false},
        {"never shown but already set up", {false, false, true}, false},
    };
    for (const auto& c : cases) {
        SetupOpener opener;
        int opened = 0;
        EXPECT_EQ(opener.run(c.facts, [&] { ++opened; }), c.opens) << c.what;
        EXPECT_EQ(opened, c.opens ? 1 : 0) << c.what;
        EXPECT_EQ(opener.hasOpenedAtLaunch(), c.opens) << c.what;
    }
}

TEST(SetupOpener, OpensAtMostOncePerRunWhicheverComesFirst) {
    SetupOpener opener;
    int opened = 0;
    const SetupOpener::Facts unfinished{};
    EXPECT_TRUE(opener.run(unfinished, [&] { ++opened; }));  // the icon's launch task
    EXPECT_FALSE(opener.run(unfinished, [&] { ++opened; })); // the panel opened later, setup still unfinished
    EXPECT_EQ(opened, 1);

    SetupOpener manual;
    // Marking uses up the one opening without calling any function, so opened stays at 1 from the
    // first opener.
    manual.markOpened(); // "Set Up…" first
    EXPECT_FALSE(manual.run(unfinished, [&] { ++opened; }));
    EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace velvane
