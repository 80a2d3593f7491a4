#pragma once

#include <functional>

namespace velvane {

// One yes/no setting of the desktop that the drawings follow live (reduced motion, power saving).
class MotionSetting {
public:
    virtual ~MotionSetting() = default;
    virtual bool value() const = 0;
    // Called on the UI thread whenever value() may have changed; replaces any earlier callback.
    virtual void setOnChange(std::function<void()> onChange) = 0;
};

// A setting that never changes, for hosts without the desktop service.
class FixedMotionSetting final : public MotionSetting {
public:
    explicit FixedMotionSetting(bool value) : value_(value) {}
    bool value() const override { return value_; }
    void setOnChange(std::function<void()>) override {}

private:
    bool value_;
};

} // namespace velvane
