#pragma once

#include "Velvane/ui/art/MotionSetting.hpp"

#include "Ombrel/runtime/Clock.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace velvane {

// One desktop setting shared by several clock widgets: each widget takes a view of its own, since a
// setting holds one change callback.
class SharedMotionSetting {
public:
    explicit SharedMotionSetting(MotionSetting& source);
    ~SharedMotionSetting();
    SharedMotionSetting(const SharedMotionSetting&) = delete;
    SharedMotionSetting& operator=(const SharedMotionSetting&) = delete;

    bool value() const { return source_.value(); }
    // A view that reads the source and hears of its changes; it must not outlive this object.
    std::unique_ptr<MotionSetting> view();

private:
    class View;
    MotionSetting& source_;
    std::map<std::uint64_t, std::function<void()>> callbacks_;
    std::uint64_t next_ = 1;
};

// What the setup and pairing windows' drawings run on: the clock and the two desktop settings.
struct ArtEnvironment {
    const ombrel::Clock& clock;
    SharedMotionSetting reduceMotion;
    SharedMotionSetting powerSaving;

    ArtEnvironment(const ombrel::Clock& c, MotionSetting& reduce, MotionSetting& saving)
        : clock(c), reduceMotion(reduce), powerSaving(saving) {}
};

} // namespace velvane
