#pragma once

#include "Velvane/platform/EventPoster.hpp"
#include "Velvane/platform/InputSettings.hpp"
#include "Velvane/platform/KeyboardLayout.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace velvane {

// Records every posted event and plays a desktop around it: a posted move puts the pointer where
// the move says. The layout and the timings are whatever the test sets.
class RecordingInputPlatform final : public EventPoster, public KeyboardLayout, public InputSettings {
public:
    void post(const PostedEvent& event) override;
    std::optional<DesktopPoint> pointerLocation() override { return pointer; }

    std::optional<KeyboardLayoutKeys> currentKeys() override {
        ++layoutReads;
        return layout;
    }
    bool takeLayoutChange() override { return std::exchange(layoutChanged, false); }

    ombrel::Duration keyRepeatDelay() override { return repeatDelay; }
    ombrel::Duration keyRepeatInterval() override { return repeatInterval; }
    ombrel::Duration doubleClickInterval() override { return doubleClick; }

    // Takes the events recorded so far.
    std::vector<PostedEvent> take() { return std::exchange(events, {}); }
    // The recorded keyboard events only.
    std::vector<PostedEvent::Keyboard> keys() const;

    std::vector<PostedEvent> events;
    std::optional<DesktopPoint> pointer = DesktopPoint{};
    std::optional<KeyboardLayoutKeys> layout;
    bool layoutChanged = false;
    int layoutReads = 0;
    ombrel::Duration repeatDelay = std::chrono::milliseconds(500);
    ombrel::Duration repeatInterval = std::chrono::milliseconds(50);
    ombrel::Duration doubleClick = std::chrono::milliseconds(400);
};

} // namespace velvane
