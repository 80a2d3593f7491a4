/*
 * Checks the scan that turns an XKB keymap into a table from character to Mac key code and
 * modifiers. Each test compiles a real layout from the installed keyboard data, scans one layout
 * index and looks characters up as UTF-8 text. The expected entries fix which key wins when
 * several type the same character, and which characters are left out.
 */
#include "Velvane/platform/linux/XkbLayoutScan.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace velvane;
using ombrel::KeyModifiers;
using Key = KeyboardLayoutKeys::Key;

namespace {

// Owns a context and the keymap compiled in it. Both fields are initialised before the constructor
// body runs, so the context exists when the keymap is made.
struct Keymap {
    explicit Keymap(const char* layout) {
        // The pc105 model has the extra key beside left shift, which the tests expect as Mac code
        // 10.
        const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        // Gives null when the layout cannot be compiled, which is why each test asserts the keymap
        // before scanning it.
        keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~Keymap() {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
};

using Expected = std::pair<const char*, std::optional<Key>>;

void expectKeys(const KeyboardLayoutKeys& keys, std::initializer_list<Expected> expected) {
    // An expected nullopt means the character must not be in the table at all.
    for (const auto& [character, key] : expected) EXPECT_EQ(keys.find(character), key) << character;
}

TEST(XkbLayoutScan, USLayout) {
    Keymap us("us");
    ASSERT_NE(us.keymap, nullptr) << "keyboard data (xkb-data) missing";
    const auto keys = scanKeymap(us.keymap, 0);
    // An unshifted key beats a shifted one: "<" comes from code 10 although shift and comma type
    // it too. Between two shifted keys the lower X keycode decides, so ">" is the period key with
    // keycode 60 and not the extra key with 94.
    expectKeys(keys, {
                         {"a", Key{0, {}}},
                         {"A", Key{0, KeyModifiers::shift}},
                         {"1", Key{18, {}}}, // the main row, never the keypad
                         {"!", Key{18, KeyModifiers::shift}},
                         {" ", Key{49, {}}},
                         {"/", Key{44, {}}}, // not the keypad's slash
                         {"*", Key{28, KeyModifiers::shift}},
                         {"~", Key{50, KeyModifiers::shift}},
                         {"<", Key{10, {}}}, // the key beside left shift types it unshifted
                         {">", Key{47, KeyModifiers::shift}}, // the lower keycode wins
                         {"\xc3\xa9", std::nullopt}, // é
                         {"\xe2\x82\xac", std::nullopt}, // €
                         {"\t", std::nullopt},
                         {"\r", std::nullopt},
                     });
    // Every printable ASCII character and nothing else.
    EXPECT_EQ(keys.keys.size(), 95u);
}

TEST(XkbLayoutScan, GermanLayout) {
    Keymap de("de");
    ASSERT_NE(de.keymap, nullptr) << "keyboard data (xkb-data) missing";
    const auto keys = scanKeymap(de.keymap, 0);
    // Only what a key types alone or with shift is listed. Dead keys produce no character by
    // themselves, and AltGr is a further level, so both are absent.
    expectKeys(keys, {
                         {"z", Key{16, {}}}, // where the US layout has y
                         {"y", Key{6, {}}},
                         {"Z", Key{16, KeyModifiers::shift}},
                         {"\xc3\x9f", Key{27, {}}},                      // ß
                         {"\xc3\xa4", Key{39, {}}},                      // ä
                         {"\xc3\x9c", Key{33, KeyModifiers::shift}},     // Ü
                         {"\"", Key{19, KeyModifiers::shift}},
                         {"\xc2\xa7", Key{20, KeyModifiers::shift}},     // §
                         {"<", Key{10, {}}},                             // the key beside left shift
                         {">", Key{10, KeyModifiers::shift}},
                         {"!", Key{18, KeyModifiers::shift}},
                         {"^", std::nullopt}, // dead keys
                         {"\xc2\xb4", std::nullopt},
                         {"@", std::nullopt},          // needs AltGr
                         {"\xe2\x82\xac", std::nullopt}, // € too
                         {"\xc3\xa9", std::nullopt},
                     });
}

TEST(XkbLayoutScan, SecondLayoutOfAKeymap) {
    Keymap both("us,de");
    ASSERT_NE(both.keymap, nullptr);
    // The parentheses around Key are needed because the macro would otherwise split its arguments
    // at the comma inside the braces.
    EXPECT_EQ(scanKeymap(both.keymap, 0).find("y"), (Key{16, {}}));
    // Index 1 is the German half of the same keymap, where y sits on code 6 instead of 16.
    EXPECT_EQ(scanKeymap(both.keymap, 1).find("y"), (Key{6, {}}));
    // A null keymap is accepted and gives an empty table.
    EXPECT_TRUE(scanKeymap(nullptr, 0).empty());
}

} // namespace
