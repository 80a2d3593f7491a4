#pragma once

#include <string_view>

// The status line's captions, exactly as the user sees them, with their translator comments.
namespace velvane::RemoteAccessTexts {

inline constexpr std::string_view starting = "Away from home: starting…";
inline constexpr std::string_view startingComment =
    "Menu status line: remote access (connecting from outside the home network through iCloud) is starting.";
inline constexpr std::string_view ready = "Away from home: ready (iCloud)";
inline constexpr std::string_view readyComment =
    "Menu status line: iPhones signed in to the same iCloud account can connect from outside the home network.";
inline constexpr std::string_view noPublicAddress = "Away from home: couldn't find this Mac's public address";
inline constexpr std::string_view noPublicAddressComment =
    "Menu status line: remote access may not work because the internet address lookup (STUN) got no answer.";
// The rendezvous database stands where the cloud account stands on other systems: this is where the
// user signs in here.
inline constexpr std::string_view signIn = "Away from home: sign in to the rendezvous database on this Mac";
inline constexpr std::string_view signInComment =
    "Menu status line: remote access needs this Mac's rendezvous database entry to sign in (the same account as "
    "the iPhone).";
inline constexpr std::string_view unavailable = "Away from home: unavailable in this build";
inline constexpr std::string_view unavailableComment =
    "Menu status line: this copy of the Mac app was built without iCloud, so remote access through iCloud is off. "
    "Tailscale still works.";
inline constexpr std::string_view error = "Away from home: iCloud isn't responding";
inline constexpr std::string_view errorComment =
    "Menu status line: remote access hit an iCloud or network error; it retries by itself.";

} // namespace velvane::RemoteAccessTexts
