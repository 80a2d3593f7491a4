/*
 * Turns each kind of failure into a sentence, adding the stored text where the kind uses one.
 */
#include "Ombrel/phone/MacCommandError.hpp"

namespace ombrel {

std::string MacCommandError::description() const {
    switch (kind) {
    case Kind::unreachable:
        return text ? "The host couldn't be reached: " + *text : "The host couldn't be reached.";
    case Kind::rejected:
        // Missing text becomes an empty string, because reading an empty optional would be
        // undefined.
        return "The host refused the connection: " + text.value_or("");
    case Kind::appNotFound:
        return "No application named \"" + text.value_or("") + "\" was found.";
    case Kind::timedOut:
        return "The host didn't answer in time.";
    case Kind::interrupted:
        return "The connection ended before the action was sent.";
    case Kind::cancelled:
        return "Cancelled.";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new kind is left out.
    return {};
}

} // namespace ombrel
