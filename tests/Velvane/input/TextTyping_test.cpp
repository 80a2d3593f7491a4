/*
 * Checks how text becomes key events, first through the TextTyping functions, which just return a
 * list, and then through the injector, which posts that list in slices. A character found in the
 * layout map is typed with its key, and other characters travel as Unicode text on key code 0. The
 * injector tests go on to cover when the map is read again and how input that arrives during a
 * long text waits its turn. Time and queued work advance when the clock is told to run, so a test
 * can look between slices.
 */
#include "Velvane/input/TextTyping.hpp"
#include "support/InjectorFixture.hpp"

#include "Ombrel/models/MacKeyCode.hpp"

#include <gtest/gtest.h>

#include <unicode/unistr.h>

using namespace velvane;
using ombrel::InputEvent;
using ombrel::KeyModifiers;

namespace {

using K = PostedEvent::Keyboard;

// The US layout as a map: the unshifted characters, then their shifted ones.
KeyboardLayoutKeys usLayout() {
    // Keys of the map are UTF-8 strings, so each character is converted before it is inserted.
    // Letters get their capital by subtracting 32, which holds for a to z in ASCII.
    KeyboardLayoutKeys keys;
    for (const auto& [c, code] : ombrel::MacKeyCode::characterTable()) {
        if (c == U'\n' || c == U'\t') continue; // control characters stay out
        std::string utf8;
        icu::UnicodeString(UChar32(c)).toUTF8String(utf8);
        keys.insert(utf8, {code, {}});
        if (c >= U'a' && c <= U'z') keys.insert(std::string(1, char(c - 32)), {code, KeyModifiers::shift});
    }
    for (const auto& [shifted, base] : ombrel::MacKeyCode::shiftedSymbolTable()) {
        // A shifted symbol shares the key of its base: "!" leads to "1" and so to code 18 with
        // shift. at() throws if a base is not in the character table.
        keys.insert(std::string(1, char(shifted)), {ombrel::MacKeyCode::characterTable().at(base), KeyModifiers::shift});
    }
    return keys;
}

std::vector<K> keys(const std::vector<PostedEvent>& events) {
    std::vector<K> out;
    // std::get throws on anything but a keyboard event, so a stray event of another kind fails the
    // test.
    for (const auto& e : events) out.push_back(std::get<K>(e));
    return out;
}

K key(std::uint16_t code, bool down, std::uint64_t flags, std::u16string unicode = {}) {
    return K{code, down, flags, false, std::move(unicode)};
}
// A stroke is two events that both carry the text. Return and delete are expected without any.
std::vector<K> stroke(std::uint16_t code, std::u16string unicode = {}) {
    return {key(code, true, 0, unicode), key(code, false, 0, unicode)};
}
// Shift is pressed and released around each character, so a capital costs four events, and the
// shift events carry no text.
std::vector<K> shifted(std::uint16_t code, std::u16string unicode) {
    return {key(56, true, 0x20000), key(code, true, 0x20000, unicode), key(code, false, 0x20000, unicode),
            key(56, false, 0)};
}
std::vector<K> join(std::initializer_list<std::vector<K>> parts) {
    std::vector<K> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TextTyping, TextOnALayout) {
    const auto us = usLayout();
    struct Case {
        const char* name;
        std::string text;
        const KeyboardLayoutKeys* layout;
        std::vector<K> expected;
    };
    // Code 0 is also the key for "a", so the text tells the two uses apart: "ab" in one stroke is
    // Unicode, whereas "a" and "b" in separate strokes came from the map. A pending Unicode run
    // has to go out before the next mapped key or Return, otherwise the characters would change
    // order. A carriage return with its line feed counts as one character that is not a line feed,
    // so it goes out as text and does not press Return.
    const Case cases[] = {
        {"mapped keys", "aA1!", &us, join({stroke(0, u"a"), shifted(0, u"A"), stroke(18, u"1"), shifted(18, u"!")})},
        {"not on the layout", "é", &us, stroke(0, u"é")},
        {"unmapped runs flush before mapped keys", "a€€b", &us,
         join({stroke(0, u"a"), stroke(0, u"€€"), stroke(11, u"b")})},
        {"line feeds press Return", "ab\ncd", &us,
         join({stroke(0, u"a"), stroke(11, u"b"), stroke(36), stroke(8, u"c"), stroke(2, u"d")})},
        {"only line feeds", "\n\n", &us, join({stroke(36), stroke(36)})},
        {"empty", "", &us, {}},
        {"no layout: all Unicode, Return for line feeds", "ab\nc", nullptr,
         join({stroke(0, u"ab"), stroke(36), stroke(0, u"c")})},
        {"carriage return and line feed are one character", "a\r\nb", &us,
         join({stroke(0, u"a"), stroke(0, u"\r\n"), stroke(11, u"b")})},
        {"canonically equivalent", "e\xcc\x81", nullptr, stroke(0, u"e\u0301")},
    };
    for (const auto& c : cases) EXPECT_EQ(keys(TextTyping::textEvents(c.text, c.layout)), c.expected) << c.name;

    KeyboardLayoutKeys accented;
    accented.insert("\xc3\xa9", {19, {}}); // é, precomposed
    // The two-code-point spelling finds the key stored under the precomposed one, but the event
    // keeps the text as it was given.
    EXPECT_EQ(keys(TextTyping::textEvents("e\xcc\x81", &accented)), stroke(19, u"e\u0301"));
}

TEST(TextTyping, UnicodeGoesOutInChunksOfTwentyUnitsWithoutSplittingAPair) {
    // The euro sign is a single UTF-16 unit, so 25 of them split into 20 and 5.
    const std::u16string unmapped(25, u'€');
    std::string text;
    icu::UnicodeString(unmapped.data(), int32_t(unmapped.size())).toUTF8String(text);
    EXPECT_EQ(keys(TextTyping::textEvents(text, nullptr)),
              join({stroke(0, unmapped.substr(0, 20)), stroke(0, unmapped.substr(20))}));

    // Unit 20 is the high half of an emoji: the first chunk takes 19 units.
    std::u16string withPair = std::u16string(19, u'€') + u"\U0001F600" + u"€€€€";
    std::string pairText;
    icu::UnicodeString(withPair.data(), int32_t(withPair.size())).toUTF8String(pairText);
    // Cutting at 20 would leave half a surrogate pair in each chunk, and neither half is a
    // character. The second chunk takes the remaining 6 units.
    EXPECT_EQ(keys(TextTyping::textEvents(pairText, nullptr)),
              join({stroke(0, withPair.substr(0, 19)), stroke(0, withPair.substr(19))}));
}

TEST(TextTyping, Edits) {
    const auto us = usLayout();
    const auto deletes = [](std::size_t n) {
        std::vector<K> out;
        for (std::size_t i = 0; i < n; ++i) out = join({out, stroke(51)});
        return out;
    };
    // Deletes come before the new text and are limited to between 0 and 200, so 250 is cut and -3
    // gives none.
    EXPECT_EQ(keys(TextTyping::editEvents(250, "", &us)), deletes(200));
    EXPECT_EQ(keys(TextTyping::editEvents(-3, "", &us)), deletes(0));
    // In an edit, line feeds and carriage returns turn into spaces, so no Return is pressed.
    EXPECT_EQ(keys(TextTyping::editEvents(2, "x\ny\r", &us)),
              join({deletes(2), stroke(7, u"x"), stroke(49, u" "), stroke(16, u"y"), stroke(49, u" ")}));
    EXPECT_EQ(keys(TextTyping::editEvents(0, "x\ny", nullptr)), stroke(0, u"x y"));
}

TEST(TextTyping, StopsAtThePhonesCharacterLimit) {
    const std::string text(TextTyping::characterLimit() + 500, 'a');
    const auto us = usLayout();
    // Two events for each "a" show that the surplus 500 characters are dropped.
    EXPECT_EQ(TextTyping::textEvents(text, &us).size(), 2 * TextTyping::characterLimit());
}

struct Typing : InjectorFixture, ::testing::Test {
    // Set before the first event, because the injector reads the map on first use and then keeps
    // it.
    Typing() { platform.layout = usLayout(); }
};

TEST_F(Typing, TheLayoutMapIsReadOnceAndAgainAfterAChange) {
    handle(InputEvent::Text{"a"});
    handle(InputEvent::Edit{0, "b"});
    EXPECT_EQ(platform.layoutReads, 1);
    platform.layoutChanged = true;
    platform.layout.reset(); // an input method: no map
    handle(InputEvent::Text{"a"});
    // Without a map the text still goes out, as Unicode on code 0.
    EXPECT_EQ(platform.keys().back(), key(0, false, 0, u"a"));
    handle(InputEvent::Text{"a"}); // no map yet: asked again
    EXPECT_EQ(platform.layoutReads, 3);
}

TEST_F(Typing, ALongTextGivesTheQueueBackAndLaterInputWaitsBehindIt) {
    const std::string text(600, 'a'); // 1200 events: several slices
    handle(InputEvent::Text{text});
    EXPECT_TRUE(injector->isTyping());
    // The first slice is posted inside handle() itself, and the rest waits on the queue.
    EXPECT_EQ(platform.events.size(), InputInjector::typingSliceBudget);

    // Queued behind the text: a stroke, the server's own stroke and a release, in order.
    handle(InputEvent::KeyChange{56, true});
    injector->pressKey(12, {});
    injector->releaseAll();
    bool otherWorkRan = false;
    queue->post([&] { otherWorkRan = true; });
    clock.runUntilIdle();

    EXPECT_TRUE(otherWorkRan);
    EXPECT_FALSE(injector->isTyping());
    const auto all = platform.keys();
    // 600 strokes make 1200 events, followed by shift down, the two events of key 12, and shift up
    // from the release.
    ASSERT_EQ(all.size(), 1200u + 4u);
    EXPECT_EQ(all[1199], key(0, false, 0, u"a"));
    // Key 12 carries no shift flag although shift is held, since a stroke takes its flags from its
    // own modifiers. Shift up comes last, so the release also kept its place in line.
    EXPECT_EQ((std::vector<K>(all.begin() + 1200, all.end())),
              (std::vector<K>{key(56, true, 0x20000), key(12, true, 0), key(12, false, 0), key(56, false, 0)}));
}

TEST_F(Typing, ASecondLongTextFollowsTheFirst) {
    handle(InputEvent::Text{std::string(100, 'a')});
    handle(InputEvent::Text{std::string(100, 'b')});
    handle(InputEvent::Text{"c"});
    clock.runUntilIdle();
    const auto all = platform.keys();
    // 200 + 200 + 2 events. The first "b" is at index 200, straight after the last "a", so the
    // texts do not mix.
    ASSERT_EQ(all.size(), 402u);
    EXPECT_EQ(all[199].unicode, u"a");
    EXPECT_EQ(all[200].unicode, u"b");
    EXPECT_EQ(all[401].unicode, u"c");
}

TEST_F(Typing, NothingRunsAfterTheInjectorIsGone) {
    handle(InputEvent::Text{std::string(600, 'a')});
    // Slices are still queued at this point. Running them must neither post anything nor touch the
    // destroyed injector.
    injector.reset();
    clock.runUntilIdle();
    EXPECT_EQ(platform.events.size(), InputInjector::typingSliceBudget);
}

} // namespace
