#pragma once

#include "Velvane/platform/DisplayList.hpp"
#include "Velvane/platform/DisplayOutput.hpp"
#include "Velvane/platform/PowerManagement.hpp"

#include "Ombrel/protocol/DisplayInfo.hpp"

#include <string_view>
#include <vector>

namespace velvane {

// The display list as phones see it, and putting the host to sleep or locking it. Used on the
// main queue.
class MacSystem {
public:
    static constexpr std::string_view fallbackDisplayName = "Display";

    MacSystem(DisplayList& displays, PowerManagement& power) : displays_(displays), power_(power) {}

    // The active displays, main display first; empty when the desktop cannot be reached.
    std::vector<ombrel::DisplayInfo> displays();
    // Starts the system's sleep without waiting; throws PowerError when nothing took the request.
    void sleepNow();
    // Locks the session; throws PowerError when nothing locked it.
    void lockNow();

    // The arrangement rules on their own: a mirrored output (same source or same geometry as an
    // earlier one) counts once; the main display is the primary output, else the one at (0, 0),
    // else the first; it comes first and the others keep their order; sizes drop their fraction;
    // an output without a name is called "Display".
    static std::vector<ombrel::DisplayInfo> arrange(const std::vector<DisplayOutput>& outputs);

private:
    DisplayList& displays_;
    PowerManagement& power_;
};

} // namespace velvane
