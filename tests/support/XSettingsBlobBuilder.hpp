/*
 * Appends every value to one growing byte vector in the chosen byte order, and tests read that
 * vector directly. The constructor writes a 12-byte header, then each setting call adds a head and
 * its value, so the order of calls is the order in the blob. Padding counts from the start of the
 * vector, and each setting leaves its length a multiple of four.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrel::testing {

// Builds a settings blob the way a settings manager publishes it.
class XSettingsBlobBuilder {
public:
    explicit XSettingsBlobBuilder(bool bigEndian, std::uint32_t count) : big_(bigEndian) {
        bytes.push_back(bigEndian ? 1 : 0);
        bytes.insert(bytes.end(), 3, 0);
        u32(7); // serial
        // The count is written as given; nothing compares it with the settings added later.
        u32(count);
    }
    XSettingsBlobBuilder& integer(const std::string& name, std::uint32_t value) {
        head(0, name);
        u32(value);
        return *this;
    }
    XSettingsBlobBuilder& text(const std::string& name, const std::string& value) {
        head(1, name);
        // The length is the unpadded one, so a reader has to skip the padding by itself.
        u32(std::uint32_t(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        pad();
        return *this;
    }
    XSettingsBlobBuilder& colour(const std::string& name) {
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
    // A first setting with a 5-byte name ends at 12 + 4 + 5 = 21, so three zeros bring it to 24.
    void pad() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    void u16(std::uint16_t v) { number(v, 2); }
    void u32(std::uint32_t v) { number(v, 4); }
    void number(std::uint32_t v, int width) {
        for (int i = 0; i < width; ++i) {
            // For 0x0102 in two bytes the shifts are 8 then 0 in big-endian order (01 02), and 0
            // then 8 otherwise (02 01).
            const int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
            bytes.push_back(std::uint8_t(v >> shift));
        }
    }
    bool big_;
};

} // namespace ombrel::testing
