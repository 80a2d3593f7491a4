#pragma once

#include <string_view>

namespace velvane {

// The desktop's screen reader, for short spoken announcements.
class ScreenReader {
public:
    virtual ~ScreenReader() = default;
    // Whether a speech service runs now; nothing is started to find out.
    virtual bool isRunning() = 0;
    // Speaks `text` at high priority; silently nothing when the service has gone.
    virtual void speak(std::string_view text) = 0;
};

} // namespace velvane
