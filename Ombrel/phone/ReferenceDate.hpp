#pragma once

#include "Ombrel/coding/Json.hpp"
#include "Ombrel/runtime/Clock.hpp"

#include <compare>

namespace ombrel {

// A calendar time as the phone stores it: seconds since 2001-01-01 00:00:00 UTC, as a double.
struct ReferenceDate {
    // Seconds from the Unix epoch to the reference date.
    static constexpr double unixOffset = 978'307'200.0;

    double seconds = 0;

    static ReferenceDate from(WallTime time) {
        return {std::chrono::duration<double>(time.time_since_epoch()).count() - unixOffset};
    }
    WallTime wallTime() const {
        return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds + unixOffset)));
    }

    auto operator<=>(const ReferenceDate&) const = default;
};

template <>
struct Coding<ReferenceDate> {
    static Json encode(ReferenceDate v) { return Coding<double>::encode(v.seconds); }
    static ReferenceDate decode(const Json& j, const CodingPath& at) { return {Coding<double>::decode(j, at)}; }
};

} // namespace ombrel
