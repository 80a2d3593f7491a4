#pragma once

#include "Ombrel/protocol/KeyModifiers.hpp"
#include "Ombrel/protocol/MacMediaKey.hpp"
#include "Ombrel/protocol/MouseButton.hpp"
#include "Ombrel/coding/Json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrel {

// The cases of InputEvent; use them through the InputEvent scope (InputEvent::MoveBy, ...).
namespace input_event_cases {

// Relative pointer movement in points of the global display space (x right, y down).
struct MoveBy {
    static constexpr std::string_view codingCase = "moveBy";
    double dx = 0;
    double dy = 0;
    bool operator==(const MoveBy&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("dx", &MoveBy::dx), field("dy", &MoveBy::dy)); }
};

// Absolute position as fractions of the watched display's width and height from its top-left.
struct MoveTo {
    static constexpr std::string_view codingCase = "moveTo";
    double x = 0;
    double y = 0;
    bool operator==(const MoveTo&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("x", &MoveTo::x), field("y", &MoveTo::y)); }
};

// A button goes down or comes up and stays so.
struct Button {
    static constexpr std::string_view codingCase = "button";
    MouseButton button = MouseButton::left;
    bool down = false;
    bool operator==(const Button&) const = default;
    static constexpr auto codingFields() {
        return std::make_tuple(field("_0", &Button::button), field("down", &Button::down));
    }
};

// A complete click; quick repeats become double and triple clicks at the receiver.
struct Click {
    static constexpr std::string_view codingCase = "click";
    MouseButton button = MouseButton::left;
    bool operator==(const Click&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Click::button)); }
};

// Continuous scrolling in pixels.
struct Scroll {
    static constexpr std::string_view codingCase = "scroll";
    double dx = 0;
    double dy = 0;
    bool operator==(const Scroll&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("dx", &Scroll::dx), field("dy", &Scroll::dy)); }
};

// One complete stroke of a virtual key code with modifiers held.
struct Key {
    static constexpr std::string_view codingCase = "key";
    std::uint16_t code = 0;
    KeyModifiers modifiers;
    bool operator==(const Key&) const = default;
    static constexpr auto codingFields() {
        return std::make_tuple(field("code", &Key::code), field("modifiers", &Key::modifiers));
    }
};

// Text to type; each "\n" becomes a Return stroke.
struct Text {
    static constexpr std::string_view codingCase = "text";
    std::string text;
    bool operator==(const Text&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Text::text)); }
};

// A key goes down or comes up and stays so; a held ordinary key repeats at the receiver.
struct KeyChange {
    static constexpr std::string_view codingCase = "keyChange";
    std::uint16_t code = 0;
    bool down = false;
    bool operator==(const KeyChange&) const = default;
    static constexpr auto codingFields() {
        return std::make_tuple(field("code", &KeyChange::code), field("down", &KeyChange::down));
    }
};

// Delete backwards (a negative count is none; at most InputEvent::maxDeleteBackward), then type
// `insert` with its line breaks turned into spaces.
struct Edit {
    static constexpr std::string_view codingCase = "edit";
    std::int64_t deleteBackward = 0;
    std::string insert;
    bool operator==(const Edit&) const = default;
    static constexpr auto codingFields() {
        return std::make_tuple(field("deleteBackward", &Edit::deleteBackward), field("insert", &Edit::insert));
    }
};

struct MediaKey {
    static constexpr std::string_view codingCase = "mediaKey";
    MacMediaKey key = MacMediaKey::playPause;
    bool operator==(const MediaKey&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &MediaKey::key)); }
};

} // namespace input_event_cases

// One input action the phone asks the host to perform.
struct InputEvent
    : std::variant<input_event_cases::MoveBy, input_event_cases::MoveTo, input_event_cases::Button,
                   input_event_cases::Click, input_event_cases::Scroll, input_event_cases::Key, input_event_cases::Text,
                   input_event_cases::KeyChange, input_event_cases::Edit, input_event_cases::MediaKey> {
    using variant::variant;
    using MoveBy = input_event_cases::MoveBy;
    using MoveTo = input_event_cases::MoveTo;
    using Button = input_event_cases::Button;
    using Click = input_event_cases::Click;
    using Scroll = input_event_cases::Scroll;
    using Key = input_event_cases::Key;
    using Text = input_event_cases::Text;
    using KeyChange = input_event_cases::KeyChange;
    using Edit = input_event_cases::Edit;
    using MediaKey = input_event_cases::MediaKey;

    // The most Delete strokes one `edit` causes at the receiver.
    static constexpr std::int64_t maxDeleteBackward = 200;
    // The most characters (extended grapheme clusters) that textChunks puts into one `text` event.
    static constexpr std::size_t maxTextChunkLength = 2000;

    // True for a button or key that comes up; clicks and key strokes release by themselves.
    bool isRelease() const;

    // Cuts a text into `text` events of at most maxTextChunkLength characters each, never splitting
    // a character ("\r\n" is one). Joined in order they give back the text; an empty text gives none.
    static std::vector<InputEvent> textChunks(std::string_view text);
};

} // namespace ombrel
