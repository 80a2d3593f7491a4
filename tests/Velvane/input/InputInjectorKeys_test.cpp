/*
 * Feeds key events to an injector and compares the keyboard and system events that reach a fake
 * platform. Time comes from a manual clock, so repeats fall due when a test advances it, to the
 * exact millisecond. Reading platform.keys() leaves the record in place, while platform.take()
 * empties it, so a test that skips take() is counting from its start. Strokes, held keys with
 * their repeat, and media keys are covered in turn.
 */
#include "support/InjectorFixture.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using namespace std::chrono_literals;
using ombrel::InputEvent;
using ombrel::KeyModifiers;
using ombrel::MacMediaKey;

namespace {

using K = PostedEvent::Keyboard;
// The fields are key code, down or up, flags, repeat mark and text; these tests expect the text to
// be empty.
K down(std::uint16_t code, std::uint64_t flags, bool repeat = false) { return K{code, true, flags, repeat, {}}; }
K up(std::uint16_t code, std::uint64_t flags) { return K{code, false, flags, false, {}}; }

struct Keys : InjectorFixture, ::testing::Test {};

TEST_F(Keys, StrokesPressModifiersAroundTheKeyWithTheirFlags) {
    struct Case {
        std::uint16_t code;
        KeyModifiers modifiers;
        std::vector<K> expected;
    };
    // A modifier's key-down already carries its own flag and its key-up no longer does, and
    // releases run in the reverse order of the presses. With all five, the flags grow 0x40000,
    // 0xC0000, 0xE0000, 0x1E0000, 0x9E0000 and shrink the same way back to 0. Some keys add flags
    // of their own: 123 puts 0xA00000 on top of shift's 0x20000, which gives 0xA20000.
    const Case cases[] = {
        {123, KeyModifiers::shift, {down(56, 0x20000), down(123, 0xA20000), up(123, 0xA20000), up(56, 0)}},
        {96, {}, {down(96, 0x800000), up(96, 0x800000)}},   // F5
        {131, {}, {down(131, 0x800000), up(131, 0x800000)}},
        {12, {}, {down(12, 0), up(12, 0)}},
        {12, KeyModifiers(32), {down(12, 0), up(12, 0)}}, // no member named: nothing pressed
        {12, KeyModifiers::control | KeyModifiers::command, // the lock shortcut
         {down(59, 0x40000), down(55, 0x140000), down(12, 0x140000), up(12, 0x140000), up(55, 0x40000), up(59, 0)}},
        {0, KeyModifiers(31),
         {down(59, 0x40000), down(58, 0xC0000), down(56, 0xE0000), down(55, 0x1E0000), down(63, 0x9E0000),
          down(0, 0x9E0000), up(0, 0x9E0000), up(63, 0x1E0000), up(55, 0xE0000), up(56, 0xC0000), up(58, 0x40000),
          up(59, 0)}},
    };
    for (const auto& c : cases) {
        handle(InputEvent::Key{c.code, c.modifiers});
        EXPECT_EQ(platform.keys(), c.expected) << c.code << " " << c.modifiers.rawValue;
        platform.take();
        // The server's own strokes post the same.
        injector->pressKey(c.code, c.modifiers);
        EXPECT_EQ(platform.keys(), c.expected) << c.code << " " << c.modifiers.rawValue;
        platform.take();
    }
    // A stroke leaves nothing behind in the held set, whichever way it came in.
    EXPECT_TRUE(injector->heldKeys().empty());
}

TEST_F(Keys, AHeldKeyRepeatsWithTheFlagsOfWhatIsHeldAtEachRepeat) {
    handle(InputEvent::KeyChange{56, true});
    clock.advance(2s); // a modifier never repeats
    EXPECT_EQ(platform.keys(), (std::vector<K>{down(56, 0x20000)}));
    platform.take();

    // The delay of 500 ms runs from this press, so nothing more may be posted at 499 ms.
    handle(InputEvent::KeyChange{0, true});
    clock.advance(499ms);
    EXPECT_EQ(platform.keys(), (std::vector<K>{down(0, 0x20000)}));
    platform.take();
    clock.advance(1ms); // the delay
    clock.advance(50ms); // one interval
    EXPECT_EQ(platform.keys(), (std::vector<K>{down(0, 0x20000, true), down(0, 0x20000, true)}));
    platform.take();

    injector->setLastHeardAt(clock.now());
    // Shift goes up while key 0 stays down. The next repeat carries 0 instead of 0x20000, so flags
    // are worked out at each repeat and not stored with the press.
    handle(InputEvent::KeyChange{56, false});
    clock.advance(50ms);
    EXPECT_EQ(platform.keys(), (std::vector<K>{up(56, 0), down(0, 0, true)}));
    platform.take();

    // Releasing the repeating key cancels its timer: a full second later there is still just the
    // key-up.
    handle(InputEvent::KeyChange{0, false});
    clock.advance(1s);
    EXPECT_EQ(platform.keys(), (std::vector<K>{up(0, 0)}));
}

TEST_F(Keys, ANewKeyTakesOverTheRepeatAndWaitsItsDelayAfresh) {
    handle(InputEvent::KeyChange{0, true});
    clock.advance(400ms);
    handle(InputEvent::KeyChange{1, true});
    // Key 0 would have repeated at 500 ms, which lies inside this wait. Key 1 went down at 400 ms,
    // so its first repeat is due at 900 ms and the clock now stands at 899.
    clock.advance(499ms);
    EXPECT_EQ(platform.keys(), (std::vector<K>{down(0, 0), down(1, 0)}));
    clock.advance(1ms);
    EXPECT_EQ(platform.keys().back(), down(1, 0, true));
    // Letting go of the key that no longer repeats leaves the repeat alone.
    platform.take();
    handle(InputEvent::KeyChange{0, false});
    clock.advance(50ms);
    EXPECT_EQ(platform.keys(), (std::vector<K>{up(0, 0), down(1, 0, true)}));
}

TEST_F(Keys, KeyChangesThatPostNothingOrNeverRepeat) {
    handle(InputEvent::KeyChange{57, true}); // caps lock: posted and held, never repeated
    handle(InputEvent::KeyChange{5, false}); // never went down
    handle(InputEvent::KeyChange{200, true}); // outside the key range
    clock.advance(5s);
    // A key-up without an earlier key-down and a code out of range leave neither an event nor an
    // entry in the held set.
    EXPECT_EQ(platform.keys(), (std::vector<K>{down(57, 0)}));
    EXPECT_EQ(injector->heldKeys(), (std::set<std::uint16_t>{57}));
}

TEST_F(Keys, TheRepeatStopsOnceTheOwnerIsSilentForTwoSecondsButTheKeyStaysHeld) {
    handle(InputEvent::KeyChange{0, true});
    // Repeats are due at 0.5 s and then every 50 ms; the last one within 2.0 s of silence is at
    // 2.0 s (not more than 2 s), and the one at 2.05 s finds the owner silent.
    clock.advance(10s);
    const auto keys = platform.keys();
    // One key-down, then (2.0 - 0.5) / 0.05 + 1 = 31 repeats.
    EXPECT_EQ(keys.size(), 1u + 31u);
    EXPECT_EQ(injector->heldKeys(), (std::set<std::uint16_t>{0}));
    // A silent owner's repeat does not come back by itself.
    injector->setLastHeardAt(clock.now());
    clock.advance(10s);
    // The record was not emptied, so an equal size means that no event was added after the owner
    // was heard again.
    EXPECT_EQ(platform.keys().size(), keys.size());
}

TEST_F(Keys, TheRepeatIntervalIsAtLeastTenMilliseconds) {
    platform.repeatDelay = 100ms;
    platform.repeatInterval = 1ms;
    handle(InputEvent::KeyChange{0, true});
    // An interval of 1 ms taken literally would give 96 repeats by 195 ms, so the count of 10
    // shows the lower bound at work.
    clock.advance(100ms + 95ms);
    EXPECT_EQ(platform.keys().size(), 1u + 10u); // at 100, 110, ..., 190 ms
}

TEST_F(Keys, MediaKeys) {
    struct Case {
        MacMediaKey key;
        std::vector<PostedEvent> expected;
    };
    using S = PostedEvent::SystemDefined;
    // The type sits above bit 16 of the data and the press state below it: type 16 gives 0x100A00
    // for the press and 0x100B00 for the release.
    auto system = [](std::int64_t type) {
        return std::vector<PostedEvent>{S{0xA00, 8, (type << 16) | 0xA00, -1}, S{0xB00, 8, (type << 16) | 0xB00, -1}};
    };
    auto stroke = [](std::uint16_t code) { return std::vector<PostedEvent>{down(code, 0x800000), up(code, 0x800000)}; };
    const Case cases[] = {
        {MacMediaKey::volumeUp, system(0)},      {MacMediaKey::volumeDown, system(1)},
        {MacMediaKey::brightnessUp, system(2)},  {MacMediaKey::brightnessDown, system(3)},
        {MacMediaKey::mute, system(7)},          {MacMediaKey::playPause, system(16)},
        {MacMediaKey::nextTrack, system(17)},    {MacMediaKey::previousTrack, system(18)},
        {MacMediaKey::missionControl, stroke(160)}, {MacMediaKey::spotlight, stroke(177)},
        {MacMediaKey::dictation, stroke(176)},   {MacMediaKey::doNotDisturb, stroke(178)},
    };
    // With shift held, a stroke such as missionControl still has to carry 0x800000 and not
    // 0x820000.
    handle(InputEvent::KeyChange{56, true}); // held modifiers are not added
    platform.take();
    for (const auto& c : cases) {
        handle(InputEvent::MediaKey{c.key});
        EXPECT_EQ(platform.take(), c.expected) << int(c.key);
    }
    // Type 0 is a real key, volumeUp, so a zero here must not be read as "no media key".
    EXPECT_EQ((S{0xA00, 8, 0x0A00, -1}.mediaKeyType()), 0);
    EXPECT_TRUE((S{0xA00, 8, (16 << 16) | 0x0A00, -1}.pressed()));
    EXPECT_FALSE((S{0xB00, 8, (16 << 16) | 0x0B00, -1}.pressed()));
}

} // namespace
