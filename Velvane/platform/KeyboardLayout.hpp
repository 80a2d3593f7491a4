#pragma once

#include "Velvane/platform/KeyboardLayoutKeys.hpp"

#include <optional>

namespace velvane {

// The keyboard layout in use. Used on one queue.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // The map of the layout in use now; none when the layout cannot be read.
    virtual std::optional<KeyboardLayoutKeys> currentKeys() = 0;
    // True once for each switch of layout (or change of the keymap) since the last call.
    virtual bool takeLayoutChange() = 0;
};

} // namespace velvane
