/*
 * Checks the translation of typed characters and of HID keyboard usages into Mac key codes. A
 * character gives a code and whether shift is held; a usage gives a code alone. Examples written
 * out by hand fix single values, and loops over the tables check that the lookups agree with them.
 */
#include "Ombrel/models/MacKeyCode.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ombrel;
using MacKeyCode::CharacterKey;

namespace {

TEST(MacKeyCode, TypedCharactersOfTheUSLayout) {
    // The whole string must be one character of the layout, so empty text, two letters and a lone
    // 0xff byte give nothing. "1" and "!" share code 18 and differ only in shift.
    const std::pair<std::string, std::optional<CharacterKey>> cases[] = {
        {"a", CharacterKey{0, false}},
        {"A", CharacterKey{0, true}},
        {"Z", CharacterKey{6, true}},
        {"1", CharacterKey{18, false}},
        {"!", CharacterKey{18, true}},
        {"0", CharacterKey{29, false}},
        {")", CharacterKey{29, true}},
        {"\n", CharacterKey{36, false}},
        {"\t", CharacterKey{48, false}},
        {" ", CharacterKey{49, false}},
        {"`", CharacterKey{50, false}},
        {"~", CharacterKey{50, true}},
        {"\"", CharacterKey{39, true}},
        {"|", CharacterKey{42, true}},
        {"?", CharacterKey{44, true}},
        {"é", std::nullopt},
        {"€", std::nullopt},
        {"e\xcc\x81", std::nullopt}, // e with a combining acute accent
        {"\r", std::nullopt},
        {"", std::nullopt},
        {"ab", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& [character, expected] : cases) {
        EXPECT_EQ(MacKeyCode::keyCode(character), expected) << character;
    }
}

TEST(MacKeyCode, ShiftOnlyForUpperCaseLettersAndShiftedSymbols) {
    for (char lower = 'a'; lower <= 'z'; ++lower) {
        const auto plain = MacKeyCode::keyCode(std::string(1, lower));
        ASSERT_TRUE(plain) << lower;
        // The capital must sit on the same key as its small letter and differ by shift.
        EXPECT_EQ(MacKeyCode::keyCode(std::string(1, char(lower - 'a' + 'A'))), (CharacterKey{plain->code, true}));
    }
    for (const auto& [character, code] : MacKeyCode::characterTable()) {
        EXPECT_EQ(MacKeyCode::keyCode(std::string(1, char(character))), (CharacterKey{code, false}));
    }
    // This table leads from a symbol to its unshifted character, not to a code, so the code comes
    // from the character table. at() throws if the base character is missing there.
    for (const auto& [symbol, base] : MacKeyCode::shiftedSymbolTable()) {
        EXPECT_EQ(MacKeyCode::keyCode(std::string(1, char(symbol))),
                  (CharacterKey{MacKeyCode::characterTable().at(base), true}));
    }
    // The array is indexed by the digit's value, so 0 comes first. HID usages order them
    // otherwise: 1 is usage 30 and 0 comes last at 39.
    for (std::size_t digit = 0; digit < 10; ++digit) {
        EXPECT_EQ(MacKeyCode::keyCode(std::to_string(digit)), (CharacterKey{MacKeyCode::digits[digit], false}));
    }
}

TEST(MacKeyCode, HIDUsagesOfTheKeyboardPage) {
    // Usages are signed and wide, so -1 and values just past a range, such as 232 after 231, must
    // give nothing rather than wrap onto a key.
    const std::pair<std::int64_t, std::optional<std::uint16_t>> cases[] = {
        {4, 0},     // a
        {29, 6},    // z
        {30, 18},   // 1
        {39, 29},   // 0
        {40, MacKeyCode::returnKey},
        {42, MacKeyCode::deleteKey},
        {49, 42},   // reverse solidus
        {50, 42},   // non-US number sign, the same key
        {100, 10},  // non-US reverse solidus
        {58, 122},  // F1
        {69, 111},  // F12
        {104, 105}, // F13
        {111, 90},  // F20
        {76, MacKeyCode::forwardDelete},
        {224, MacKeyCode::control},
        {231, MacKeyCode::rightCommand},
        {0, std::nullopt},
        {3, std::nullopt},
        {70, std::nullopt}, // Print Screen
        {72, std::nullopt},
        {112, std::nullopt},
        {126, std::nullopt},
        {232, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& [usage, code] : cases) {
        EXPECT_EQ(MacKeyCode::keyCodeForHIDUsage(usage), code) << usage;
    }
    // The exact size is fixed, so adding or removing a usage means changing this number too.
    EXPECT_EQ(MacKeyCode::hidUsageTable().size(), 118u);
    for (std::size_t i = 0; i < MacKeyCode::functionKeys.size(); ++i) {
        // Usages 58 to 69 run without a gap, so index 11 is F12. F13 starts apart at 104, and
        // usage 70 is no key here, so a thirteenth entry in this array would fail.
        EXPECT_EQ(MacKeyCode::keyCodeForHIDUsage(std::int64_t(58 + i)), MacKeyCode::functionKeys[i]);
    }
}

} // namespace
