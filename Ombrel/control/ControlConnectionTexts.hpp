#pragma once

#include <string_view>

namespace ombrel {

// The user-visible texts of a control connection. The refusal texts are made on the Mac and
// shown by the phone exactly as received.
namespace ControlConnectionTexts {

// Prefix of the reason when the peer sent something malformed or undecryptable.
inline constexpr std::string_view protocolErrorPrefix = "Protocol error: ";
// Prefix of the reason when one of our own messages could not be written or sealed.
inline constexpr std::string_view encryptErrorPrefix = "Couldn't encrypt a message: ";
// Follows protocolErrorPrefix: the peer began a frame and did not finish it in time.
inline constexpr std::string_view frameTimedOut = "a frame did not arrive in full within 60 seconds";
// The handshake did not finish in time, or the phone's path to the Mac stayed unusable.
inline constexpr std::string_view timedOut = "The Mac didn't respond. Check that Quorin is running on it.";
// Refusal: the phone speaks another protocol version.
inline constexpr std::string_view versionMismatch = "This Mac runs a different version of Quorin. Update both apps.";
// Refusal: the phone's hello carries keys of the wrong length.
inline constexpr std::string_view invalidHandshake = "Invalid handshake.";
// The phone's own verdict: the Mac answered with another key than the one pinned at pairing.
inline constexpr std::string_view identityMismatch =
    "This Mac's identity doesn't match the one you paired with. Pair it again.";

} // namespace ControlConnectionTexts

} // namespace ombrel
