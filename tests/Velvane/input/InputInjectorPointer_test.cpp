/*
 * Drives pointer moves, buttons, clicks and scrolling through the injector and checks the mouse
 * and wheel events that a fake platform records. The fake's pointer can be set by a test, which
 * stands for the desktop or another program moving it. Several behaviours depend on what came
 * before: the sub-pixel position, the held buttons, the last click and the scroll remainder all
 * live on between events. Tables whose cases must not affect one another therefore build a new
 * fixture for each case.
 */
#include "support/InjectorFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velvane;
using ombrel::InputEvent;
using ombrel::MouseButton;
using Type = PostedEvent::Mouse::Type;

namespace {

// Throws, and so fails the test, if the event is not a mouse event.
PostedEvent::Mouse mouse(const PostedEvent& e) { return std::get<PostedEvent::Mouse>(e); }

struct Pointer : InjectorFixture, ::testing::Test {};

TEST_F(Pointer, MoveToMapsFractionsOntoTheDisplayAndStaysInside) {
    struct Case {
        double x, y;
        DesktopPoint expected;
    };
    // The side display starts at x = 2560 and measures 1920 by 1080. A fraction is multiplied by
    // the size and added to the origin, so 0.5 gives 2560 + 960 = 3520. The result is then held to
    // the last pixel: 1 would give 4480, which is already outside, and becomes 4479.
    const Case cases[] = {
        {0, 0, {2560, 0}},      {1, 1, {4479, 1079}},   {0.5, 0.5, {3520, 540}},
        {-0.5, 2, {2560, 1079}}, {1.5, -3, {4479, 0}},
    };
    injector->setDisplayID(sideDisplay);
    for (const auto& c : cases) {
        handle(InputEvent::MoveTo{c.x, c.y});
        const auto events = platform.take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(mouse(events[0]), (PostedEvent::Mouse{Type::moved, c.expected, 0, 0, 0})) << c.x << "," << c.y;
    }
}

TEST_F(Pointer, MoveByStopsAtTheDisplayEdgeAndCarriesTheRequestedDelta) {
    platform.pointer = DesktopPoint{2550, 10};
    handle(InputEvent::MoveBy{100, 0}); // display 2 adjoins, but the move stays on display 1
    handle(InputEvent::MoveBy{0.5, -0.5});
    handle(InputEvent::MoveBy{-2.5, 1e300});
    const auto events = platform.take();
    ASSERT_EQ(events.size(), 3u);
    // 2550 + 100 is cut to 2559, but the delta stays 100, so a program that reads deltas still
    // sees the full motion at the edge.
    EXPECT_EQ(mouse(events[0]), (PostedEvent::Mouse{Type::moved, {2559, 10}, 0, 100, 0}));
    // Location keeps the half pixel while the delta is a whole number, rounded away from zero: 0.5
    // becomes 1 and -0.5 becomes -1.
    EXPECT_EQ(mouse(events[1]), (PostedEvent::Mouse{Type::moved, {2559, 9.5}, 0, 1, -1}));
    EXPECT_EQ(mouse(events[2]).location, (DesktopPoint{2556.5, 1439}));
    EXPECT_EQ(mouse(events[2]).deltaX, -3);
    // 1e300 does not fit a 64-bit integer, and converting it directly would be undefined, so the
    // delta has to end up near the top of the range.
    EXPECT_GT(mouse(events[2]).deltaY, std::int64_t{9'000'000'000'000'000'000});
}

TEST_F(Pointer, SubPixelMovesAddUpOnADesktopOfWholePixels) {
    platform.pointer = DesktopPoint{100, 100};
    for (int i = 0; i < 3; ++i) {
        handle(InputEvent::MoveBy{0.4, 0});
        // Mimics a desktop that drops the fraction. The injector has to remember 100.4 and 100.8
        // itself to arrive at 101.2; reading the pointer back each time would give 100.4 for ever.
        platform.pointer = DesktopPoint{std::floor(platform.pointer->x), std::floor(platform.pointer->y)};
    }
    EXPECT_NEAR(mouse(platform.take().back()).location.x, 101.2, 1e-9);
    // A pointer moved by someone else is read as it is.
    platform.pointer = DesktopPoint{500, 500};
    // The pointer no longer matches the remembered position, so the old fraction of 0.2 must not
    // leak into this move.
    handle(InputEvent::MoveBy{1, 1});
    EXPECT_EQ(mouse(platform.take().back()).location, (DesktopPoint{501, 501}));
}

TEST_F(Pointer, AMoveToADisplayThatHasGoneUsesTheMainDisplay) {
    injector->setDisplayID(77);
    handle(InputEvent::MoveTo{1, 1});
    EXPECT_EQ(mouse(platform.take().at(0)).location, (DesktopPoint{2559, 1439}));
}

TEST_F(Pointer, OnlyAHeldLeftButtonMakesMovesDrags) {
    platform.pointer = DesktopPoint{10, 10};
    handle(InputEvent::Button{MouseButton::left, true});
    handle(InputEvent::MoveBy{1, 0});
    handle(InputEvent::Button{MouseButton::left, false});
    // A held right button leaves the following move a plain one, unlike the left button above.
    handle(InputEvent::Button{MouseButton::right, true});
    handle(InputEvent::MoveBy{1, 0});
    const auto events = platform.take();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(mouse(events[0]), (PostedEvent::Mouse{Type::leftDown, {10, 10}, 1, 0, 0}));
    EXPECT_EQ(mouse(events[1]).type, Type::leftDragged);
    EXPECT_EQ(mouse(events[2]), (PostedEvent::Mouse{Type::leftUp, {11, 10}, 1, 0, 0}));
    EXPECT_EQ(mouse(events[3]), (PostedEvent::Mouse{Type::rightDown, {11, 10}, 1, 0, 0}));
    EXPECT_EQ(mouse(events[4]).type, Type::moved);
}

TEST_F(Pointer, ClickCountsGrowForQuickNearbyClicksOfOneButtonUpToThree) {
    struct Click {
        int afterMs;
        double x;
        MouseButton button;
        std::int64_t expected;
    };
    struct Case {
        const char* name;
        std::vector<Click> clicks;
    };
    // The distance limit is 6 points and the time limit 400 ms, and reaching either one exactly
    // starts a new count. The x values are offsets from 1000, not from the previous click, and the
    // times are counted from the previous click.
    const Case cases[] = {
        {"5.9 points apart", {{0, 0, MouseButton::left, 1}, {100, 5.9, MouseButton::left, 2}}},
        {"6.0 points apart", {{0, 0, MouseButton::left, 1}, {100, 6.0, MouseButton::left, 1}}},
        {"other button", {{0, 0, MouseButton::left, 1}, {100, 0, MouseButton::right, 1}}},
        {"stops at three",
         {{0, 0, MouseButton::left, 1}, {100, 0, MouseButton::left, 2}, {100, 0, MouseButton::left, 3},
          {100, 0, MouseButton::left, 3}}},
        {"interval is strict", {{0, 0, MouseButton::left, 1}, {400, 0, MouseButton::left, 1}}},
        {"just inside", {{0, 0, MouseButton::left, 1}, {399, 0, MouseButton::left, 2}}},
    };
    for (const auto& c : cases) {
        // A new injector has no previous click, so the last click of one case cannot raise the
        // count of the next.
        InjectorFixture f;
        for (const auto& click : c.clicks) {
            f.clock.advance(std::chrono::milliseconds(click.afterMs));
            f.platform.pointer = DesktopPoint{1000 + click.x, 500};
            f.handle(InputEvent::Click{click.button});
            const auto events = f.platform.take();
            // A click posts a down and an up, and both have to carry the same count.
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(mouse(events[0]).clickState, click.expected) << c.name;
            EXPECT_EQ(mouse(events[1]).clickState, click.expected) << c.name;
        }
    }
}

TEST_F(Pointer, ButtonEventsNeitherCountNorBreakClickCounting) {
    handle(InputEvent::Click{MouseButton::left});
    handle(InputEvent::Button{MouseButton::left, true});
    handle(InputEvent::Button{MouseButton::left, false});
    handle(InputEvent::Click{MouseButton::left});
    const auto events = platform.take();
    ASSERT_EQ(events.size(), 6u);
    // Were button events counted, this one would show 2 and the last click 3; were they to break
    // the run, the last click would show 1.
    EXPECT_EQ(mouse(events[2]).clickState, 1);
    EXPECT_EQ(mouse(events[5]).clickState, 2);
}

TEST_F(Pointer, ScrollPostsWholePixelsAndCarriesTheFractions) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> scrolls;
        std::vector<PostedEvent::ScrollWheel> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The first wheel value is vertical and the second horizontal, the reverse of the scroll's own
    // order. Whole pixels are cut toward zero and the rest is carried: -2.5 posts -2 and keeps
    // -0.5, which the next -0.5 completes to -1. Rounding down instead would post -1 for -0.6 and
    // break the cancelling case. At the limit the excess is dropped, otherwise the scroll of 0.25
    // would post again.
    const Case cases[] = {
        {"fractions add up", {{0, 0.4}, {0, 0.4}, {0, 0.4}}, {{1, 0, true}}},
        {"opposite fractions cancel", {{0, -0.6}, {0, 0.6}}, {}},
        {"both axes, sign kept", {{-2.5, 3.7}, {-0.5, 0.3}}, {{3, -2, true}, {1, -1, true}}},
        {"non-finite refused, remainder kept", {{0, 0.5}, {inf, 0}, {0, 0.5}}, {{1, 0, true}}},
        {"limited to the wheel field", {{0, 1e12}, {0, 0.25}}, {{2147483647, 0, true}}},
    };
    for (const auto& c : cases) {
        InjectorFixture f;
        for (const auto& [dx, dy] : c.scrolls) f.handle(InputEvent::Scroll{dx, dy});
        std::vector<PostedEvent::ScrollWheel> got;
        for (const auto& e : f.platform.take()) got.push_back(std::get<PostedEvent::ScrollWheel>(e));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(Pointer, ScrollKeepsItsRemainderWithinRounding) {
    for (int i = 0; i < 3; ++i) handle(InputEvent::Scroll{0, 0.4});
    handle(InputEvent::Scroll{0, 0.8}); // 0.2 carried + 0.8 = 1
    const auto events = platform.take();
    // One event comes from the third scroll and one from the last. Without the carried 0.2, the
    // 0.8 alone would post nothing.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<PostedEvent::ScrollWheel>(events[1]).wheel1, 1);
}

TEST_F(Pointer, ReleaseAllLetsGoOfButtonsAndKeysOnce) {
    // With nothing held, a release posts nothing.
    injector->releaseAll();
    EXPECT_TRUE(platform.take().empty());

    handle(InputEvent::Button{MouseButton::left, true});
    handle(InputEvent::Button{MouseButton::right, true});
    handle(InputEvent::KeyChange{56, true});
    handle(InputEvent::KeyChange{0, true});
    platform.take();
    injector->releaseAll();
    // Buttons are released before keys, left before right, at the pointer's current place.
    const auto events = platform.take();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(mouse(events[0]), (PostedEvent::Mouse{Type::leftUp, {0, 0}, 1, 0, 0}));
    EXPECT_EQ(mouse(events[1]), (PostedEvent::Mouse{Type::rightUp, {0, 0}, 1, 0, 0}));
    // Each key-up carries the modifiers still held after it.
    EXPECT_EQ(std::get<PostedEvent::Keyboard>(events[2]), (PostedEvent::Keyboard{0, false, 0x20000, false, {}}));
    EXPECT_EQ(std::get<PostedEvent::Keyboard>(events[3]), (PostedEvent::Keyboard{56, false, 0, false, {}}));
    EXPECT_TRUE(injector->heldKeys().empty());
    clock.advance(std::chrono::seconds(5)); // the repeat was stopped
    injector->releaseAll();
    EXPECT_TRUE(platform.take().empty());
}

TEST_F(Pointer, EveryEventStampsTheOwnerAsHeard) {
    clock.advance(std::chrono::seconds(3));
    // A scroll of 0.1 is too small to post, yet it still counts as a sign of life. Key repeat
    // relies on this stamp to notice a silent owner.
    handle(InputEvent::Scroll{0, 0.1});
    EXPECT_EQ(injector->lastHeardAt(), clock.now());
}

} // namespace
