#include "Ombrel/remote/ReliableStreamError.hpp"

#include <cerrno>
#include <system_error>

namespace ombrel {

namespace {

// Translator comment: connection error on the iPhone: the handshake timed out, or the host stopped
// answering during a session.
constexpr const char* timedOutText = "The Mac didn't respond. Check that Quorin is running on it.";

} // namespace

std::string describe(ReliableStreamError error) {
    switch (error) {
    case ReliableStreamError::timedOut:
        return timedOutText;
    case ReliableStreamError::reset:
        return std::generic_category().message(ECONNRESET);
    case ReliableStreamError::aborted:
        return std::generic_category().message(ECONNABORTED);
    case ReliableStreamError::closed:
        return std::generic_category().message(ENOTCONN);
    }
    return std::generic_category().message(EIO);
}

} // namespace ombrel
