/*
 * Keeps posted events in order and lets moves and left drags set the pointer position that later
 * queries return; keys() copies the keyboard events out and leaves the record untouched.
 */
#include "support/RecordingInputPlatform.hpp"

namespace velvane {

void RecordingInputPlatform::post(const PostedEvent& event) {
    if (const auto* mouse = std::get_if<PostedEvent::Mouse>(&event)) {
        using Type = PostedEvent::Mouse::Type;
        if (mouse->type == Type::moved || mouse->type == Type::leftDragged) pointer = mouse->location;
    }
    events.push_back(event);
}

std::vector<PostedEvent::Keyboard> RecordingInputPlatform::keys() const {
    std::vector<PostedEvent::Keyboard> out;
    for (const auto& e : events) {
        if (const auto* k = std::get_if<PostedEvent::Keyboard>(&e)) out.push_back(*k);
    }
    return out;
}

} // namespace velvane
