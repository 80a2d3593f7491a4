#pragma once

#include "Ombrel/coding/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ombrel {

// One installed application of the host, identified by its bundle identifier.
struct AppInfo {
    std::string bundleID;
    std::string name;
    std::optional<Bytes> iconPNG;

    // Icon limits the host's catalogue applies when it draws an entry's icon.
    static constexpr int iconPixelSize = 128;
    static constexpr int fallbackIconPixelSize = 64;
    static constexpr std::size_t maxIconBytes = 49152;

    // An absent icon differs from an empty one.
    bool operator==(const AppInfo&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("bundleID", &AppInfo::bundleID), field("name", &AppInfo::name),
                               field("iconPNG", &AppInfo::iconPNG));
    }
};

} // namespace ombrel

template <>
struct std::hash<ombrel::AppInfo> {
    std::size_t operator()(const ombrel::AppInfo& app) const noexcept {
        std::size_t h = std::hash<std::string>{}(app.bundleID);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(app.name));
        mix(app.iconPNG.has_value() ? 1 : 0);
        if (app.iconPNG) {
            mix(std::hash<std::string_view>{}(
                std::string_view(reinterpret_cast<const char*>(app.iconPNG->data()), app.iconPNG->size())));
        }
        return h;
    }
};
