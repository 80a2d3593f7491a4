#pragma once

#include "Velvane/ui/art/MotionSetting.hpp"

#include <memory>

namespace velvane {

// Reduced motion from the desktop's interface settings (enable-animations false = reduce), read
// through GSettings and followed live. Where the schema is not installed, the X settings manager's
// "Gtk/EnableAnimations" (0 = reduce) stands in, as desktops without GSettings publish it there;
// with neither, the setting reads as "animations on".
class DesktopReducedMotion final : public MotionSetting {
public:
    DesktopReducedMotion();
    ~DesktopReducedMotion() override;
    DesktopReducedMotion(const DesktopReducedMotion&) = delete;
    DesktopReducedMotion& operator=(const DesktopReducedMotion&) = delete;

    bool value() const override;
    void setOnChange(std::function<void()> onChange) override;
    // Whether the desktop's schema or an X settings manager was found.
    bool available() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace velvane
