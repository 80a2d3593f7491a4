/*
 * Pairs each disconnect action with its coded name and lists the actions in declaration order.
 */
#pragma once

#include "Ombrel/coding/Json.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace ombrel {

// What the host does after a phone disconnects.
enum class DisconnectAction { nothing, lock, sleep };

template <>
struct EnumNames<DisconnectAction> {
    // The sizes are written by hand: a new action needs an entry here and in allDisconnectActions,
    // with both counts raised.
    static constexpr std::array<std::pair<DisconnectAction, std::string_view>, 3> names{
        {{DisconnectAction::nothing, "nothing"}, {DisconnectAction::lock, "lock"}, {DisconnectAction::sleep, "sleep"}}};
};

inline constexpr std::array<DisconnectAction, 3> allDisconnectActions{DisconnectAction::nothing, DisconnectAction::lock,
                                                                      DisconnectAction::sleep};

} // namespace ombrel
