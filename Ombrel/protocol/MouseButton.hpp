/*
 * Pairs the two mouse buttons with their text names; Button and Click events carry this type,
 * defaulting to left.
 */
#pragma once

#include "Ombrel/coding/Json.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace ombrel {

enum class MouseButton { left, right };

template <>
struct EnumNames<MouseButton> {
    static constexpr std::array<std::pair<MouseButton, std::string_view>, 2> names{
        {{MouseButton::left, "left"}, {MouseButton::right, "right"}}};
};

} // namespace ombrel
