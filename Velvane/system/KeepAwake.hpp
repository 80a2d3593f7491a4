#pragma once

#include "Velvane/platform/PowerManagement.hpp"

#include <optional>
#include <string_view>

namespace velvane {

// Keeps the display awake while a phone controls the host. Used on the main queue by the server,
// which keeps it for the whole run. Destruction does not release: the session's inhibitor ends
// with the process.
class KeepAwake {
public:
    static constexpr std::string_view reason = "An iPhone is controlling this Mac with Quorin";

    explicit KeepAwake(PowerManagement& power) : power_(power) {}

    // Holds the inhibitor when true, releases it when false; the same flag twice changes nothing.
    // A refused request leaves nothing held, so the next true tries again.
    void setActive(bool active);
    bool isActive() const { return assertion_.has_value(); }

private:
    PowerManagement& power_;
    std::optional<PowerManagement::InhibitHandle> assertion_;
};

} // namespace velvane
