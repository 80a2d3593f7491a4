/*
 * Turns a failed connect into a readable message and a verdict on whether setup is at fault; a
 * signaling error answers both for itself, and the other kinds are decided here.
 */
#include "Ombrel/remote/RemoteAccessError.hpp"

namespace ombrel {

bool RemoteAccessError::isSetupIssue() const {
    if (const auto* s = std::get_if<Signaling>(&case_)) return s->error.isSetupIssue();
    return is(Kind::macNotPublished);
}

std::string RemoteAccessError::description() const {
    if (const auto* s = std::get_if<Signaling>(&case_)) return s->error.description();
    switch (std::get<Kind>(case_)) {
    case Kind::macNotPublished:
        return "The computer has not published where it can be reached.";
    case Kind::macOffline:
        return "The computer has not been seen for a while; it may be asleep or offline.";
    case Kind::incompatibleMac:
        return "The computer speaks another protocol version.";
    case Kind::noPath:
        return "No network path to the computer was found.";
    case Kind::cancelled:
        // Leaves the switch for the return below, so each path ends in a text.
        break;
    }
    return "The connection was cancelled.";
}

} // namespace ombrel
