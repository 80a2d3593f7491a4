#pragma once

#include "Ombrel/runtime/Clock.hpp"

namespace velvane {

// The user's keyboard and pointer timings, read anew on each call.
class InputSettings {
public:
    virtual ~InputSettings() = default;

    virtual ombrel::Duration keyRepeatDelay() = 0;
    virtual ombrel::Duration keyRepeatInterval() = 0;
    virtual ombrel::Duration doubleClickInterval() = 0;
};

} // namespace velvane
