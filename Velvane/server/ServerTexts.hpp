#pragma once

#include <string>
#include <string_view>

namespace velvane::ServerTexts {

// Sent with videoError and audioError when capture is not allowed.
inline constexpr std::string_view allowScreenRecordingForVideo =
    "Allow Screen Recording for Quorin on your Mac (System Settings → Privacy & Security).";
inline constexpr std::string_view allowScreenRecordingForAudio =
    "Allow Screen Recording for Quorin on your Mac to hear its sound.";

// File offers the server refuses before a receiver exists.
inline constexpr std::string_view transferAlreadyRunning = "A transfer with this ID is already running.";
inline std::string alreadyReceiving(long long count) {
    return "The Mac is already receiving " + std::to_string(count) + " files.";
}
inline constexpr std::string_view noDownloadsFolder = "The Mac has no Downloads folder.";

// Prefix of a media-server failure shown as the server's status.
inline constexpr std::string_view videoFailurePrefix = "Video: ";

// The computer's name when the system gives none.
inline constexpr std::string_view fallbackMacName = "Mac";

} // namespace velvane::ServerTexts
