#pragma once

#include "Velvane/ui/ArtEnvironment.hpp"
#include "Velvane/ui/art/MotionClockWidget.hpp"

#include <memory>

namespace velvane {

// A clock widget for `drawing` on the windows' shared clock and settings.
MotionClockWidget* makeClockWidget(std::unique_ptr<ArtDrawing> drawing, ArtEnvironment& art, QWidget* parent);

} // namespace velvane
