#pragma once

#include "Ombrel/protocol/MacCommand.hpp"

#include <string>
#include <variant>

namespace ombrel {

namespace one_shot_action {
// Send a command (lock the screen or sleep).
struct Command {
    MacCommand command;
    bool operator==(const Command&) const = default;
};
// Type a text on the host.
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
// Launch the host's application whose name best matches.
struct OpenApp {
    std::string name;
    bool operator==(const OpenApp&) const = default;
};
} // namespace one_shot_action

// The one action a one-shot run carries out.
struct OneShotAction : std::variant<one_shot_action::Command, one_shot_action::Text, one_shot_action::OpenApp> {
    using Command = one_shot_action::Command;
    using Text = one_shot_action::Text;
    using OpenApp = one_shot_action::OpenApp;
    using variant::variant;
};

} // namespace ombrel
