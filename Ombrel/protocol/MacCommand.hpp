/*
 * Pairs each of two command values with a text name; a third pair needs the array size raised too.
 */
#pragma once

#include "Ombrel/coding/Json.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace ombrel {

enum class MacCommand { lockScreen, sleep };

template <>
struct EnumNames<MacCommand> {
    static constexpr std::array<std::pair<MacCommand, std::string_view>, 2> names{
        {{MacCommand::lockScreen, "lockScreen"}, {MacCommand::sleep, "sleep"}}};
};

} // namespace ombrel
