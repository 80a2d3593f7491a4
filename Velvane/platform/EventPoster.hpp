#pragma once

#include "Velvane/platform/PostedEvent.hpp"

#include <optional>

namespace velvane {

// Posts synthetic input to the desktop as if it came from real devices. Used on one queue.
class EventPoster {
public:
    virtual ~EventPoster() = default;

    // Posts one event; an event the desktop cannot take is skipped without a report.
    virtual void post(const PostedEvent& event) = 0;
    // Where the pointer is now; none when it cannot be read.
    virtual std::optional<DesktopPoint> pointerLocation() = 0;
};

} // namespace velvane
