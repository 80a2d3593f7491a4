#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velvane {

// A point of the global desktop space: origin at the top-left of the main display, y down.
struct DesktopPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DesktopPoint&) const = default;
};

// The modifier and key-class bits a synthetic key or pointer event carries.
namespace EventFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t secondaryFn = 0x800000;
} // namespace EventFlags

// The synthetic events the injector posts. Key codes are the phone's (Mac virtual key codes);
// a backend translates them to its own desktop's keys.
namespace posted_event_cases {

struct Mouse {
    enum class Type : int { leftDown = 1, leftUp = 2, rightDown = 3, rightUp = 4, moved = 5, leftDragged = 6 };
    Type type = Type::moved;
    DesktopPoint location;
    std::int64_t clickState = 0;
    // The requested movement, not the distance moved after clamping.
    std::int64_t deltaX = 0;
    std::int64_t deltaY = 0;
    bool operator==(const Mouse&) const = default;
};

// A continuous (trackpad-like) scroll in pixels. Positive wheel1 scrolls up, positive wheel2 left.
struct ScrollWheel {
    std::int32_t wheel1 = 0; // vertical
    std::int32_t wheel2 = 0; // horizontal
    bool continuous = true;
    bool operator==(const ScrollWheel&) const = default;
};

// One half of a key stroke. A non-empty `unicode` is the text the stroke types, whatever the
// key would produce under the current layout.
struct Keyboard {
    std::uint16_t keyCode = 0;
    bool down = true;
    std::uint64_t flags = 0;
    bool autorepeat = false;
    std::u16string unicode;
    bool operator==(const Keyboard&) const = default;
};

// A media key (volume, brightness, playback), as the auxiliary-control system event: data1 holds
// the key type in bits 16 to 31 and the state in bits 8 to 15 (0x0A pressed, 0x0B released).
struct SystemDefined {
    std::uint64_t modifierFlags = 0;
    std::int16_t subtype = 8;
    std::int64_t data1 = 0;
    std::int64_t data2 = -1;
    bool operator==(const SystemDefined&) const = default;

    int mediaKeyType() const { return int((data1 >> 16) & 0xFFFF); }
    bool pressed() const { return ((data1 >> 8) & 0xFF) == 0x0A; }
};

} // namespace posted_event_cases

struct PostedEvent : std::variant<posted_event_cases::Mouse, posted_event_cases::ScrollWheel,
                                  posted_event_cases::Keyboard, posted_event_cases::SystemDefined> {
    using variant::variant;
    using Mouse = posted_event_cases::Mouse;
    using ScrollWheel = posted_event_cases::ScrollWheel;
    using Keyboard = posted_event_cases::Keyboard;
    using SystemDefined = posted_event_cases::SystemDefined;
};

} // namespace velvane
