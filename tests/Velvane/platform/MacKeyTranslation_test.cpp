/*
 * Checks the tables that turn Mac virtual key codes into Linux ones. Ordinary keys go to an evdev
 * code and to an X keycode, and back from the X keycode to the Mac code. Media keys take a
 * separate path straight to an XF86 keysym, looked up either by type or by key code. A missing key
 * is an empty optional on the first path and 0 on the second.
 */
#include "Velvane/platform/linux/MacKeyTranslation.hpp"

#include <X11/XF86keysym.h>
#include <gtest/gtest.h>

using namespace velvane;

namespace {

TEST(MacKeyTranslation, PhoneKeysBecomeEvdevCodesAndXKeycodes) {
    struct Case {
        std::uint16_t mac;
        std::optional<std::uint16_t> evdev;
        const char* key;
    };
    // The numbers are the Mac code and then the evdev code; the last field only labels a failure.
    const Case cases[] = {
        {0, 30, "A"},          {18, 2, "1"},           {36, 28, "Return"},     {51, 14, "Backspace"},
        {49, 57, "Space"},     {55, 125, "Super_L"},   {54, 126, "Super_R"},   {58, 56, "Alt_L"},
        {61, 100, "Alt_R"},    {59, 29, "Control_L"},  {56, 42, "Shift_L"},    {57, 58, "Caps_Lock"},
        {123, 105, "Left"},    {96, 63, "F5"},         {10, 86, "less/102nd"}, {42, 43, "backslash"},
        {83, 79, "KP_1"},      {117, 111, "Delete"},   {16, 21, "Y"},          {6, 44, "Z"},
        {63, std::nullopt, "fn"}, {131, std::nullopt, "none"}, {200, std::nullopt, "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacKeyTranslation::evdevCode(c.mac), c.evdev) << c.key;
        if (c.evdev) {
            // An X keycode is the evdev code plus 8: Mac code 0 is evdev 30 and so X keycode 38.
            // The highest evdev code in the table, 126, gives 134, which still fits the 8 bit
            // type.
            EXPECT_EQ(MacKeyTranslation::xKeycode(c.mac), std::optional<std::uint8_t>(*c.evdev + 8)) << c.key;
            // The way back must give the very same Mac code, so two of the listed Mac keys cannot
            // share one evdev code.
            EXPECT_EQ(MacKeyTranslation::macCode(std::uint8_t(*c.evdev + 8)), c.mac) << c.key;
        } else {
            EXPECT_EQ(MacKeyTranslation::xKeycode(c.mac), std::nullopt) << c.key;
        }
    }
    // Keycode 8 would be evdev code 0, which stands for no key.
    EXPECT_EQ(MacKeyTranslation::macCode(8), std::nullopt);
}

TEST(MacKeyTranslation, MediaKeysAreXF86Keysyms) {
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForType(0), std::uint32_t(XF86XK_AudioRaiseVolume));
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForType(1), std::uint32_t(XF86XK_AudioLowerVolume));
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForType(2), std::uint32_t(XF86XK_MonBrightnessUp));
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForType(3), std::uint32_t(XF86XK_MonBrightnessDown));
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForType(7), std::uint32_t(XF86XK_AudioMute));
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForType(16), std::uint32_t(XF86XK_AudioPlay));
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForType(17), std::uint32_t(XF86XK_AudioNext));
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForType(18), std::uint32_t(XF86XK_AudioPrev));
    // A type without a keysym gives 0, the value X uses for no symbol.
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForType(5), 0u);
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForCode(160), std::uint32_t(XF86XK_LaunchA));
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForCode(177), std::uint32_t(XF86XK_Search));
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForCode(176), 0x1008124Au);
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForCode(178), 0x1008124Fu);
    EXPECT_EQ(MacKeyTranslation::mediaKeysymForCode(0), 0u);
}

} // namespace
