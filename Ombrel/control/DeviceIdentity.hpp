#pragma once

#include "Ombrel/runtime/UserDefaults.hpp"

#include <string>
#include <string_view>

namespace ombrel {

// The stable identifier of this installation: an upper-case random UUID, made on first request and
// kept in the user defaults.
namespace DeviceIdentity {

inline constexpr std::string_view defaultsKey = "Ombrel.deviceID";

// The stored identifier (returned as stored, whatever its form), made and stored first when there
// is none.
std::string deviceID(UserDefaults& store);

// Copies an identifier kept in `older` into `store` when `store` has none (the older store keeps
// its copy), then behaves like deviceID(store).
std::string deviceID(UserDefaults& store, const UserDefaults& older);

} // namespace DeviceIdentity

} // namespace ombrel
