/*
 * Describes one display as a value that can be compared, coded as JSON and hashed, with the same
 * five fields behind all three.
 */
#pragma once

#include "Ombrel/coding/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ombrel {

// One display of the host, identified by `id`; sizes are in points.
struct DisplayInfo {
    std::uint32_t id = 0;
    std::string name;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool isMain = false;

    bool operator==(const DisplayInfo&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("id", &DisplayInfo::id), field("name", &DisplayInfo::name),
                               field("width", &DisplayInfo::width), field("height", &DisplayInfo::height),
                               field("isMain", &DisplayInfo::isMain));
    }
};

} // namespace ombrel

// Equal displays must hash alike, so mix in only fields that operator== compares.
template <>
struct std::hash<ombrel::DisplayInfo> {
    std::size_t operator()(const ombrel::DisplayInfo& d) const noexcept {
        std::size_t h = std::hash<std::uint32_t>{}(d.id);
        // The shifts make the order of mixing count, so 1920 by 1080 and 1080 by 1920 normally
        // hash differently.
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(d.name));
        mix(std::hash<std::int64_t>{}(d.width));
        mix(std::hash<std::int64_t>{}(d.height));
        mix(std::hash<bool>{}(d.isMain));
        return h;
    }
};
