/*
 * Looks up one integer in an XSETTINGS property. The entries vary in length and carry no index, so
 * integerSetting() walks them in order with a Reader that checks the bounds of each read, stepping
 * over other entries until the name matches.
 */
#include "Velvane/platform/linux/XSettingsBlob.hpp"

namespace velvane::XSettingsBlob {
namespace {

// at_ never passes the end of the bytes, so size minus at_ cannot wrap around. A read that does
// not fit returns nothing and leaves the position alone.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

    bool skip(std::size_t n) {
        if (bytes_.size() - at_ < n) return false;
        at_ += n;
        return true;
    }
    std::optional<std::uint32_t> u32() { return number(4); }
    std::optional<std::uint16_t> u16() {
        auto v = number(2);
        return v ? std::optional<std::uint16_t>(std::uint16_t(*v)) : std::nullopt;
    }
    std::optional<std::uint8_t> u8() {
        if (at_ >= bytes_.size()) return std::nullopt;
        return bytes_[at_++];
    }
    // The view points into the blob itself and is valid only as long as those bytes are.
    std::optional<std::string_view> text(std::size_t n) {
        if (bytes_.size() - at_ < n) return std::nullopt;
        std::string_view out(reinterpret_cast<const char*>(bytes_.data() + at_), n);
        at_ += n;
        return out;
    }

private:
    // Takes the most significant byte first in either order: the bytes 01 00 read as 1 in
    // little-endian and as 256 in big-endian.
    std::optional<std::uint32_t> number(std::size_t width) {
        if (bytes_.size() - at_ < width) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::uint32_t byte = bytes_[at_ + (bigEndian_ ? i : width - 1 - i)];
            v = (v << 8) | byte;
        }
        at_ += width;
        return v;
    }

    std::span<const std::uint8_t> bytes_;
    bool bigEndian_;
    std::size_t at_ = 0;
};

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
constexpr std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t(3); }

} // namespace

// No value covers a malformed blob, a name that is absent and a name whose setting is not an
// integer.
std::optional<std::int32_t> integerSetting(std::span<const std::uint8_t> blob, std::string_view name) {
    if (blob.empty() || blob[0] > 1) return std::nullopt;
    Reader r(blob, blob[0] == 1);
    if (!r.skip(4) || !r.u32()) return std::nullopt; // byte order and padding, serial
    const auto count = r.u32();
    if (!count) return std::nullopt;
    // A count larger than the data holds ends at the first read that does not fit.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = r.u8();
        const auto nameLength = (type && r.skip(1)) ? r.u16() : std::nullopt;
        if (!nameLength) return std::nullopt;
        const auto settingName = r.text(*nameLength);
        // The name is padded to four bytes, then comes the setting's own serial, which is not
        // needed here.
        if (!settingName || !r.skip(padded(*nameLength) - *nameLength) || !r.u32()) return std::nullopt;
        switch (*type) {
        case 0: { // integer
            const auto value = r.u32();
            if (!value) return std::nullopt;
            // The bits are reinterpreted as signed, so 0xFFFFFFFF is returned as -1.
            if (*settingName == name) return std::int32_t(*value);
            break;
        }
        case 1: { // string
            const auto length = r.u32();
            if (!length || !r.skip(padded(*length))) return std::nullopt;
            break;
        }
        case 2: // colour: four 16-bit channels
            if (!r.skip(8)) return std::nullopt;
            break;
        // The length of an unknown type is unknown as well, so the entries after it cannot be
        // located.
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace velvane::XSettingsBlob
