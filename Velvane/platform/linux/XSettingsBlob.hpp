#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velvane::XSettingsBlob {

// Reads an integer setting (such as "Net/DoubleClickTime") out of the settings property that the
// desktop's settings manager publishes on its selection window. The bytes come from another
// client: every length is checked; a malformed blob has no settings.
std::optional<std::int32_t> integerSetting(std::span<const std::uint8_t> blob, std::string_view name);

} // namespace velvane::XSettingsBlob
