#pragma once

#include "Ombrel/coding/Json.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ombrel {

// One end of a link: who it is, what it is called and which protocol it speaks.
struct DeviceInfo {
    enum class Platform { macOS, iOS };

    std::string id;   // the installation's device identifier
    std::string name; // user-visible; on the Mac its computer name
    Platform platform = Platform::macOS;
    std::int64_t protocolVersion = 0;

    bool operator==(const DeviceInfo&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("id", &DeviceInfo::id), field("name", &DeviceInfo::name),
                               field("platform", &DeviceInfo::platform),
                               field("protocolVersion", &DeviceInfo::protocolVersion));
    }
};

template <>
struct EnumNames<DeviceInfo::Platform> {
    static constexpr std::array<std::pair<DeviceInfo::Platform, std::string_view>, 2> names{
        {{DeviceInfo::Platform::macOS, "macOS"}, {DeviceInfo::Platform::iOS, "iOS"}}};
};

} // namespace ombrel
