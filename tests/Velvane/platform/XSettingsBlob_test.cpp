/*
 * Checks that one integer setting can be found by name in an XSETTINGS property, whose entries
 * vary in length and must be walked in order. The blobs come from a builder and are then cut or
 * altered at known offsets. A damaged blob, a missing name and a setting of another type give the
 * same empty answer.
 */
#include "Velvane/platform/linux/XSettingsBlob.hpp"

#include "support/XSettingsBlobBuilder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velvane;

namespace {

using ombrel::testing::XSettingsBlobBuilder;

TEST(XSettingsBlob, FindsAnIntegerAmongOtherSettingsInEitherByteOrder) {
    for (const bool big : {false, true}) {
        // The second argument is the number of settings announced in the header, and it matches
        // the four added below.
        const auto blob = XSettingsBlobBuilder(big, 4)
                              .text("Net/ThemeName", "Adwaita")
                              .colour("Gtk/Colour")
                              .integer("Net/DoubleClickTime", 250)
                              .integer("Net/CursorBlinkTime", 1200)
                              .bytes;
        EXPECT_EQ(XSettingsBlob::integerSetting(blob, "Net/DoubleClickTime"), 250) << big;
        EXPECT_EQ(XSettingsBlob::integerSetting(blob, "Net/CursorBlinkTime"), 1200) << big;
        EXPECT_EQ(XSettingsBlob::integerSetting(blob, "Net/Missing"), std::nullopt) << big;
        EXPECT_EQ(XSettingsBlob::integerSetting(blob, "Net/ThemeName"), std::nullopt) << big;
    }
}

TEST(XSettingsBlob, MalformedBlobsHaveNoSettings) {
    // The wanted integer comes last, so a cut at whatever length takes away part of it or of what
    // precedes it.
    const auto good = XSettingsBlobBuilder(false, 2).text("Net/ThemeName", "Adwaita").integer("Net/DoubleClickTime", 250).bytes;
    // Every cut short of the whole blob loses the setting, without reading past the end.
    for (std::size_t length = 0; length < good.size(); ++length) {
        const std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(length));
        EXPECT_EQ(XSettingsBlob::integerSetting(cut, "Net/DoubleClickTime"), std::nullopt) << length;
    }
    auto badOrder = good;
    // The first byte names the byte order, 0 for little and 1 for big; 2 is neither.
    badOrder[0] = 2;
    EXPECT_EQ(XSettingsBlob::integerSetting(badOrder, "Net/DoubleClickTime"), std::nullopt);
    auto hugeString = good;
    // The header takes 12 bytes; type, padding and name length 4; the 13 letter name 16 with its
    // padding; the serial 4. The value's length is thus at 36 to 39, and in little endian it
    // becomes 0xFF0000FF, far past the end.
    hugeString[36] = 0xFF; // the theme name's length
    hugeString[39] = 0xFF;
    EXPECT_EQ(XSettingsBlob::integerSetting(hugeString, "Net/DoubleClickTime"), std::nullopt);
    auto unknownType = XSettingsBlobBuilder(false, 1).integer("Net/DoubleClickTime", 250).bytes;
    // Offset 12 is the type of the first setting, right after the header. The length of an unknown
    // type cannot be known, so the walk has to stop.
    unknownType[12] = 9;
    EXPECT_EQ(XSettingsBlob::integerSetting(unknownType, "Net/DoubleClickTime"), std::nullopt);
}

} // namespace
