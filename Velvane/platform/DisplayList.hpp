#pragma once

#include "Velvane/platform/DisplayOutput.hpp"

#include <vector>

namespace velvane {

// The desktop's active display outputs, in the desktop's own order. An unreachable desktop gives
// an empty list.
class DisplayList {
public:
    virtual ~DisplayList() = default;
    virtual std::vector<DisplayOutput> activeOutputs() = 0;
};

} // namespace velvane
