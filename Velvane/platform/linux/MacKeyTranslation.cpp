/*
 * Translates Mac key codes to evdev codes and X keycodes, and X keycodes back to Mac codes, by
 * joining two tables on the USB HID usage they share. The joined maps are built on the first
 * lookup and only read after that. A key missing from either table gets no entry, so a lookup
 * answers with an empty optional instead of some default key. Media and system keys go a separate
 * way: two switches give an X keysym directly, without the maps.
 */
#include "Velvane/platform/linux/MacKeyTranslation.hpp"

#include "Ombrel/models/MacKeyCode.hpp"

#include <X11/XF86keysym.h>
#include <linux/input-event-codes.h>

#include <array>
#include <map>

namespace velvane::MacKeyTranslation {
namespace {

// The evdev code of each HID usage of the Keyboard/Keypad page that the key-code table names.
std::optional<std::uint16_t> evdevForHIDUsage(std::int64_t usage) {
    // Built on the first call; the language runs this initialiser once even when several threads
    // arrive together.
    static const std::map<std::int64_t, std::uint16_t> table = [] {
        std::map<std::int64_t, std::uint16_t> t;
        constexpr std::array<std::uint16_t, 26> letters{
            KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
            KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
        // HID numbers the letters from 4 in alphabetical order, so the array order carries the
        // mapping: index 0 gives usage 4 for KEY_A, index 25 gives 29 for KEY_Z.
        for (std::size_t i = 0; i < letters.size(); ++i) t[std::int64_t(4 + i)] = letters[i];
        constexpr std::array<std::uint16_t, 10> digits{KEY_1, KEY_2, KEY_3, KEY_4, KEY_5,
                                                       KEY_6, KEY_7, KEY_8, KEY_9, KEY_0};
        // Zero comes after nine in HID, so KEY_0 has to stand last: usage 30 is KEY_1 and 39 is
        // KEY_0.
        for (std::size_t i = 0; i < digits.size(); ++i) t[std::int64_t(30 + i)] = digits[i];
        constexpr std::array<std::uint16_t, 12> fkeys{KEY_F1, KEY_F2, KEY_F3, KEY_F4,  KEY_F5,  KEY_F6,
                                                      KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12};
        for (std::size_t i = 0; i < fkeys.size(); ++i) t[std::int64_t(58 + i)] = fkeys[i];
        constexpr std::array<std::uint16_t, 8> moreFkeys{KEY_F13, KEY_F14, KEY_F15, KEY_F16,
                                                         KEY_F17, KEY_F18, KEY_F19, KEY_F20};
        // F13 does not follow F12 in HID: F1 to F12 take 58 to 69, and this run takes 104 to 111.
        for (std::size_t i = 0; i < moreFkeys.size(); ++i) t[std::int64_t(104 + i)] = moreFkeys[i];
        constexpr std::pair<std::int64_t, std::uint16_t> others[] = {
            {40, KEY_ENTER},      {41, KEY_ESC},         {42, KEY_BACKSPACE},  {43, KEY_TAB},
            {44, KEY_SPACE},      {45, KEY_MINUS},       {46, KEY_EQUAL},      {47, KEY_LEFTBRACE},
            {48, KEY_RIGHTBRACE}, {49, KEY_BACKSLASH},   {50, KEY_BACKSLASH},  {51, KEY_SEMICOLON},
            {52, KEY_APOSTROPHE}, {53, KEY_GRAVE},       {54, KEY_COMMA},      {55, KEY_DOT},
            {56, KEY_SLASH},      {57, KEY_CAPSLOCK},    {73, KEY_INSERT},     {74, KEY_HOME},
            {75, KEY_PAGEUP},     {76, KEY_DELETE},      {77, KEY_END},        {78, KEY_PAGEDOWN},
            {79, KEY_RIGHT},      {80, KEY_LEFT},        {81, KEY_DOWN},       {82, KEY_UP},
            {83, KEY_NUMLOCK},    {84, KEY_KPSLASH},     {85, KEY_KPASTERISK}, {86, KEY_KPMINUS},
            {87, KEY_KPPLUS},     {88, KEY_KPENTER},     {89, KEY_KP1},        {90, KEY_KP2},
            {91, KEY_KP3},        {92, KEY_KP4},         {93, KEY_KP5},        {94, KEY_KP6},
            {95, KEY_KP7},        {96, KEY_KP8},         {97, KEY_KP9},        {98, KEY_KP0},
            {99, KEY_KPDOT},      {100, KEY_102ND},      {103, KEY_KPEQUAL},   {127, KEY_MUTE},
            {128, KEY_VOLUMEUP},  {129, KEY_VOLUMEDOWN}, {135, KEY_RO},        {137, KEY_YEN},
            {144, KEY_HANGEUL},   {145, KEY_HANJA},      {224, KEY_LEFTCTRL},  {225, KEY_LEFTSHIFT},
            {226, KEY_LEFTALT},   {227, KEY_LEFTMETA},   {228, KEY_RIGHTCTRL}, {229, KEY_RIGHTSHIFT},
            {230, KEY_RIGHTALT},  {231, KEY_RIGHTMETA},
        };
        for (const auto& [usage, code] : others) t.emplace(usage, code);
        return t;
    }();
    if (auto found = table.find(usage); found != table.end()) return found->second;
    return std::nullopt;
}

struct Tables {
    std::map<std::uint16_t, std::uint16_t> evdevByMac;
    std::map<std::uint8_t, std::uint16_t> macByXKeycode;
};

const Tables& tables() {
    static const Tables t = [] {
        Tables out;
        // Two usages name Mac key 42 (reverse solidus); both give the same evdev key.
        for (const auto& [usage, mac] : ombrel::MacKeyCode::hidUsageTable()) {
            const auto evdev = evdevForHIDUsage(usage);
            // A usage without an evdev code claims nothing, so a later usage of the same Mac key
            // can still fill the entry; otherwise the first one stays.
            if (!evdev || out.evdevByMac.contains(mac)) continue;
            out.evdevByMac[mac] = *evdev;
            // X keycodes end at 255, so evdev codes above 247 get no reverse entry, though
            // evdevByMac keeps them. KEY_A (30) becomes 38. If two Mac keys share an evdev code,
            // emplace leaves the keycode with the first.
            if (*evdev + 8 <= 255) out.macByXKeycode.emplace(std::uint8_t(*evdev + 8), mac);
        }
        return out;
    }();
    return t;
}

} // namespace

std::optional<std::uint16_t> evdevCode(std::uint16_t mac) {
    const auto& t = tables().evdevByMac;
    if (auto found = t.find(mac); found != t.end()) return found->second;
    return std::nullopt;
}

std::optional<std::uint8_t> xKeycode(std::uint16_t mac) {
    const auto evdev = evdevCode(mac);
    // The sum is computed as int, so a large code is turned down here and not wrapped into a wrong
    // keycode by the cast: 247 gives 255, 248 gives none.
    if (!evdev || *evdev + 8 > 255) return std::nullopt;
    return std::uint8_t(*evdev + 8);
}

std::optional<std::uint16_t> macCode(std::uint8_t keycode) {
    const auto& t = tables().macByXKeycode;
    if (auto found = t.find(keycode); found != t.end()) return found->second;
    return std::nullopt;
}

// 0 is X's NoSymbol, so callers can tell a missing keysym from a real one.
std::uint32_t mediaKeysymForType(int type) {
    switch (type) {
    case 0: return XF86XK_AudioRaiseVolume;
    case 1: return XF86XK_AudioLowerVolume;
    case 2: return XF86XK_MonBrightnessUp;
    case 3: return XF86XK_MonBrightnessDown;
    case 7: return XF86XK_AudioMute;
    case 16: return XF86XK_AudioPlay;
    case 17: return XF86XK_AudioNext;
    case 18: return XF86XK_AudioPrev;
    default: return 0;
    }
}

std::uint32_t mediaKeysymForCode(std::uint16_t mac) {
    // The keysyms of the kernel keys for these functions: KEY_SCALE (the overview of windows),
    // KEY_SEARCH, KEY_DICTATE and KEY_DO_NOT_DISTURB, in the keysym range that mirrors evdev codes.
    constexpr std::uint32_t evdevKeysymBase = 0x10081000;
    switch (mac) {
    case 160: return XF86XK_LaunchA;
    case 177: return XF86XK_Search;
    // The sum is 0x1008124A here and 0x1008124F for code 178.
    case 176: return evdevKeysymBase + 0x24A;
    case 178: return evdevKeysymBase + 0x24F;
    default: return 0;
    }
}

} // namespace velvane::MacKeyTranslation
