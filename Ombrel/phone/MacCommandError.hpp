#pragma once

#include <optional>
#include <string>

namespace ombrel {

// Why a one-shot run ended without carrying out its action.
struct MacCommandError {
    enum class Kind {
        unreachable, // every attempt failed and none was refused; `text` is the last close reason
        rejected,    // every attempt failed and one was refused; `text` is the last refusal
        appNotFound, // no application matched; `text` is the requested name
        timedOut,    // the deadline passed before the action was written
        interrupted, // the chosen connection ended before the action was written
        cancelled,   // the caller cancelled the run
    };

    Kind kind = Kind::unreachable;
    std::optional<std::string> text;

    bool operator==(const MacCommandError&) const = default;

    // A sentence for people (the tool prints it).
    std::string description() const;
};

} // namespace ombrel
