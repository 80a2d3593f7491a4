#include "Velvane/platform/linux/XSettingsBlob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velvane;

namespace {

// Builds a settings blob the way a settings manager publishes it.
class Blob {
public:
    explicit Blob(bool bigEndian, std::uint32_t count) : big_(bigEndian) {
        bytes.push_back(bigEndian ? 1 : 0);
        bytes.insert(bytes.end(), 3, 0);
        u32(7); // serial
        u32(count);
    }
    Blob& integer(const std::string& name, std::uint32_t value) {
        head(0, name);
        u32(value);
        return *this;
    }
    Blob& text(const std::string& name, const std::string& value) {
        head(1, name);
        u32(std::uint32_t(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        pad();
        return *this;
    }
    Blob& colour(const std::string& name) {
        head(2, name);
        bytes.insert(bytes.end(), 8, 0xFF);
        return *this;
    }
    std::vector<std::uint8_t> bytes;

private:
    void head(std::uint8_t type, const std::string& name) {
        bytes.push_back(type);
        bytes.push_back(0);
        u16(std::uint16_t(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        pad();
        u32(1); // last change serial
    }
    void pad() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    void u16(std::uint16_t v) { number(v, 2); }
    void u32(std::uint32_t v) { number(v, 4); }
    void number(std::uint32_t v, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
            bytes.push_back(std::uint8_t(v >> shift));
        }
    }
    bool big_;
};

TEST(XSettingsBlob, FindsAnIntegerAmongOtherSettingsInEitherByteOrder) {
    for (const bool big : {false, true}) {
        const auto blob = Blob(big, 4)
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
    const auto good = Blob(false, 2).text("Net/ThemeName", "Adwaita").integer("Net/DoubleClickTime", 250).bytes;
    // Every cut short of the whole blob loses the setting, without reading past the end.
    for (std::size_t length = 0; length < good.size(); ++length) {
        const std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(length));
        EXPECT_EQ(XSettingsBlob::integerSetting(cut, "Net/DoubleClickTime"), std::nullopt) << length;
    }
    auto badOrder = good;
    badOrder[0] = 2;
    EXPECT_EQ(XSettingsBlob::integerSetting(badOrder, "Net/DoubleClickTime"), std::nullopt);
    auto hugeString = good;
    hugeString[36] = 0xFF; // the theme name's length
    hugeString[39] = 0xFF;
    EXPECT_EQ(XSettingsBlob::integerSetting(hugeString, "Net/DoubleClickTime"), std::nullopt);
    auto unknownType = Blob(false, 1).integer("Net/DoubleClickTime", 250).bytes;
    unknownType[12] = 9;
    EXPECT_EQ(XSettingsBlob::integerSetting(unknownType, "Net/DoubleClickTime"), std::nullopt);
}

} // namespace
