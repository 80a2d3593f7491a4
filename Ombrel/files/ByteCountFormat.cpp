/*
 * Turns a signed byte count into short US English text. A table gives the units in rising order
 * with their ICU skeletons, divisors and upper limits; the function walks it to the first limit
 * above the count's magnitude, divides, and lets ICU round the number and add the unit.
 */
#include "Ombrel/files/ByteCountFormat.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <string_view>

namespace ombrel {

namespace {

struct Unit {
    std::u16string_view skeleton; // ICU number skeleton: precision and measure unit
    double decimalSize;
    double binarySize;
    // Largest counts still shown in this unit; just below the next unit's rounding threshold, so
    // that 999.95 MB becomes 1 GB rather than "1,000 MB".
    double maxDecimal;
    double maxBinary;
};

// The limits come from the rounding of each unit. Binary kilobytes have no fraction, and 1023.5 ×
// 1024 is 1,048,064, so their limit is 1,048,063.
constexpr std::array<Unit, 6> units{{
    {u". measure-unit/digital-byte unit-width-full-name", 1.0, 1.0, 999.0, 1023.0},
    {u". measure-unit/digital-kilobyte", 1e3, 1024.0, 999'499.0, 1'048'063.0},
    {u".# measure-unit/digital-megabyte", 1e6, 1048576.0, 999'949'999.0, 1'073'689'395.0},
    {u".## measure-unit/digital-gigabyte", 1e9, 1073741824.0, 999'994'999'999.0, 1'099'506'259'066.0},
    {u".## measure-unit/digital-terabyte", 1e12, 1099511627776.0, 999'994'999'999'999.0,
     1'125'894'409'284'485.0},
    {u".## measure-unit/digital-petabyte", 1e15, 1125899906842624.0, 0, 0}, // the last unit takes the rest
}};

} // namespace

std::string formatByteCount(std::int64_t count, ByteCountStyle style) {
    if (count == 0) return "Zero kB";
    const bool decimal = style == ByteCountStyle::file;
    const double value = static_cast<double>(count);
    const double magnitude = std::fabs(value);

    std::size_t index = 0;
    // Stops at the last row without reading its zero limits. In file style 1,500,000 passes the
    // first two limits, stops at megabytes and gives "1.5 MB".
    for (; index + 1 < units.size(); ++index) {
        const double max = decimal ? units[index].maxDecimal : units[index].maxBinary;
        if (magnitude < max) break;
    }
    const Unit& unit = units[index];
    const double scaled = value / (decimal ? unit.decimalSize : unit.binarySize);

    UErrorCode status = U_ZERO_ERROR;
    auto formatter = icu::number::NumberFormatter::forSkeleton(
                         icu::UnicodeString(false, unit.skeleton.data(), static_cast<int32_t>(unit.skeleton.size())),
                         status)
                         .locale(icu::Locale::getUS());
    icu::UnicodeString text = formatter.formatDouble(scaled, status).toString(status);
    // ICU calls do nothing once the status holds a failure, so this one check covers the skeleton,
    // the formatting and the conversion.
    if (U_FAILURE(status)) return std::to_string(count) + " bytes";
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace ombrel
