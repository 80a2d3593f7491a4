/*
 * Translates typed characters and USB HID usages into host key codes through constant lookup
 * tables. keyCode tries the lower-cased character in characterTable first, then goes through
 * shiftedSymbolTable back to characterTable for symbols that need Shift. keyCodeForHIDUsage is a
 * single lookup in hidUsageTable, which is assembled from ranges and a list of pairs. Callers get
 * references to shared tables that are never changed after they are built.
 */
#include "Ombrel/models/MacKeyCode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <utility>

namespace ombrel::MacKeyCode {

// Each table is built on first use; function-local statics make that safe from any thread.

const std::map<char32_t, std::uint16_t>& characterTable() {
    // The codes do not follow the characters' order: '5' is 23 but '6' is 22. Code 0 is a real key
    // (a), so a missing entry must be told by the search result and not by a zero.
    static const std::map<char32_t, std::uint16_t> table{
        {U'a', 0},   {U's', 1},   {U'd', 2},   {U'f', 3},   {U'h', 4},   {U'g', 5},   {U'z', 6},
        {U'x', 7},   {U'c', 8},   {U'v', 9},   {U'b', 11},  {U'q', 12},  {U'w', 13},  {U'e', 14},
        {U'r', 15},  {U'y', 16},  {U't', 17},  {U'1', 18},  {U'2', 19},  {U'3', 20},  {U'4', 21},
        {U'6', 22},  {U'5', 23},  {U'=', 24},  {U'9', 25},  {U'7', 26},  {U'-', 27},  {U'8', 28},
        {U'0', 29},  {U']', 30},  {U'o', 31},  {U'u', 32},  {U'[', 33},  {U'i', 34},  {U'p', 35},
        {U'l', 37},  {U'j', 38},  {U'\'', 39}, {U'k', 40},  {U';', 41},  {U'\\', 42}, {U',', 43},
        {U'/', 44},  {U'n', 45},  {U'm', 46},  {U'.', 47},  {U'`', 50},  {U' ', 49},  {U'\n', 36},
        {U'\t', 48},
    };
    return table;
}

const std::map<char32_t, char32_t>& shiftedSymbolTable() {
    // Each value here must also be a key of characterTable, because keyCode looks it up there; a
    // symbol whose base is absent would yield no key.
    static const std::map<char32_t, char32_t> table{
        {U'!', U'1'}, {U'@', U'2'}, {U'#', U'3'},  {U'$', U'4'}, {U'%', U'5'}, {U'^', U'6'},  {U'&', U'7'},
        {U'*', U'8'}, {U'(', U'9'}, {U')', U'0'},  {U'_', U'-'}, {U'+', U'='}, {U'{', U'['},  {U'}', U']'},
        {U'|', U'\\'}, {U':', U';'}, {U'"', U'\''}, {U'<', U','}, {U'>', U'.'}, {U'?', U'/'}, {U'~', U'`'},
    };
    return table;
}

const std::map<std::int64_t, std::uint16_t>& hidUsageTable() {
    // The lambda runs once to fill a local map, which lets the finished table be const.
    static const std::map<std::int64_t, std::uint16_t> table = [] {
        std::map<std::int64_t, std::uint16_t> t;
        // Usages 4 to 29: the letters a to z.
        constexpr std::array<std::uint16_t, 26> letters{0,  11, 8,  2,  14, 3,  5,  4, 34, 38, 40, 37, 46,
                                                        45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7,  16, 6};
        // The array is in alphabetical order, so usage 5 (b) takes letters[1], which is 11, the
        // code characterTable gives for b. The two lists must agree.
        for (std::size_t i = 0; i < letters.size(); ++i) t[std::int64_t(4 + i)] = letters[i];
        // Usages 30 to 39: the digits 1 to 9, then 0.
        constexpr std::array<std::uint16_t, 10> digitRow{18, 19, 20, 21, 23, 22, 26, 28, 25, 29};
        // Starts at 1 and ends with 0, so usage 39 gives 29. The array `digits` starts at 0 and
        // would be off by one here.
        for (std::size_t i = 0; i < digitRow.size(); ++i) t[std::int64_t(30 + i)] = digitRow[i];
        // Usages 58 to 69: F1 to F12.
        for (std::size_t i = 0; i < functionKeys.size(); ++i) t[std::int64_t(58 + i)] = functionKeys[i];

        // Pairs of usage and key code. Two usages may share a key, as 49 and 50 both give 42, so
        // the table cannot simply be inverted.
        constexpr std::pair<std::int64_t, std::uint16_t> others[] = {
            // Main keys.
            {40, 36}, {41, 53}, {42, 51}, {43, 48}, {44, 49}, {45, 27}, {46, 24}, {47, 33}, {48, 30},
            {49, 42}, {50, 42}, {51, 41}, {52, 39}, {53, 50}, {54, 43}, {55, 47}, {56, 44}, {57, 57},
            // Navigation.
            {73, 114}, {74, 115}, {75, 116}, {76, 117}, {77, 119}, {78, 121}, {79, 124}, {80, 123},
            {81, 125}, {82, 126},
            // Keypad.
            {83, 71}, {84, 75}, {85, 67}, {86, 78}, {87, 69}, {88, 76}, {89, 83}, {90, 84}, {91, 85},
            {92, 86}, {93, 87}, {94, 88}, {95, 89}, {96, 91}, {97, 92}, {98, 82}, {99, 65}, {103, 81},
            // Non-US reverse solidus, F13 to F20, volume, international and language keys.
            {100, 10}, {104, 105}, {105, 107}, {106, 113}, {107, 106}, {108, 64}, {109, 79}, {110, 80},
            {111, 90}, {127, 74}, {128, 72}, {129, 73}, {135, 94}, {137, 93}, {144, 104}, {145, 102},
            // Modifiers.
            {224, 59}, {225, 56}, {226, 58}, {227, 55}, {228, 62}, {229, 60}, {230, 61}, {231, 54},
        };
        // emplace leaves an existing entry alone, so a usage already set by the loops above would
        // keep its code. The present pairs do not overlap those ranges.
        for (const auto& [usage, code] : others) t.emplace(usage, code);
        return t;
    }();
    return table;
}

std::optional<CharacterKey> keyCode(std::string_view character) {
    // Malformed UTF-8 turns into U+FFFD, which neither table holds, so such input ends with no
    // key.
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), int32_t(character.size())));
    if (text.isEmpty()) return std::nullopt;

    icu::UnicodeString lower(text);
    lower.toLower(icu::Locale::getRoot());
    if (lower.countChar32() == 1) {
        const auto& characters = characterTable();
        if (auto found = characters.find(char32_t(lower.char32At(0))); found != characters.end()) {
            // Shift is decided by the original text: "A" and "a" both find code 0, but only "A"
            // needs Shift. Digits and unshifted punctuation are not upper case, so they get none.
            const bool upperCase = text.countChar32() == 1 && u_hasBinaryProperty(text.char32At(0), UCHAR_UPPERCASE);
            return CharacterKey{found->second, upperCase};
        }
    }

    // Covers symbols missing from characterTable: "?" leads to '/', whose key is 44, and the
    // result is 44 with Shift.
    if (text.countChar32() == 1) {
        const auto& symbols = shiftedSymbolTable();
        if (auto symbol = symbols.find(char32_t(text.char32At(0))); symbol != symbols.end()) {
            const auto& characters = characterTable();
            if (auto base = characters.find(symbol->second); base != characters.end()) {
                return CharacterKey{base->second, true};
            }
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> keyCodeForHIDUsage(std::int64_t usage) {
    const auto& table = hidUsageTable();
    // A usage without an entry, such as 70, gives no key; it is not an error.
    if (auto found = table.find(usage); found != table.end()) return found->second;
    return std::nullopt;
}

} // namespace ombrel::MacKeyCode
