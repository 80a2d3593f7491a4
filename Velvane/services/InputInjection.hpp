#pragma once

#include "Ombrel/protocol/InputEvent.hpp"
#include "Ombrel/protocol/KeyModifiers.hpp"
#include "Ombrel/runtime/Clock.hpp"

#include <cstdint>

namespace velvane {

// Posts a phone's input to the desktop. Confined to the main queue.
class InputInjection {
public:
    virtual ~InputInjection() = default;

    // Posts one event; posting the desktop refuses has no effect and is not reported.
    virtual void handle(const ombrel::InputEvent& event) = 0;
    // Stops key repeat and releases every held button and key.
    virtual void releaseAll() = 0;
    // Presses the modifiers, strokes the key (a phone key code), releases the modifiers.
    virtual void pressKey(std::uint16_t keyCode, ombrel::KeyModifiers modifiers) = 0;

    // The display that events target and whose bounds absolute positions refer to.
    virtual std::uint32_t displayID() const = 0;
    virtual void setDisplayID(std::uint32_t displayID) = 0;
    // The last sign of life of the input owner; a held key stops repeating 2 s after it.
    virtual ombrel::TimePoint lastHeardAt() const = 0;
    virtual void setLastHeardAt(ombrel::TimePoint time) = 0;
};

} // namespace velvane
