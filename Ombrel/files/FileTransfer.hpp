#pragma once

#include "Ombrel/runtime/Clock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ombrel {

// What both ends of a file transfer agree on: chunk and window sizes, limits, the staging folder's
// name, and the cleaning and numbering of received names.
namespace FileTransfer {

// The largest fileChunk; a receiver refuses a longer one.
inline constexpr std::uint64_t chunkSize = 65'536;
// Unacknowledged bytes a sender keeps in flight normally, and while the user's input is recent.
inline constexpr std::uint64_t sendWindow = 524'288;
inline constexpr std::uint64_t inputSendWindow = 131'072;
// How long after the last user input the smaller window applies.
inline constexpr Duration inputHold = seconds(0.3);
// The largest file either end accepts; exactly 4 GiB is allowed.
inline constexpr std::uint64_t maxFileSize = 4'294'967'296;
// Files the host receives at once from one phone.
inline constexpr int maxConcurrentFiles = 2;
// Hidden folder inside the destination that holds partial files.
inline constexpr std::string_view partFolderName = ".Wintrel-incoming";
// Recorded as the downloading agent on every saved file.
inline constexpr std::string_view quarantineAgentName = "Quorin";
// Longest cleaned name, in UTF-8 bytes, and the longest extension kept when a name is shortened.
inline constexpr std::size_t maxNameBytes = 200;
inline constexpr std::size_t maxExtensionBytes = 20;
// Highest number tried when a name is taken ("photo 1000.jpg").
inline constexpr int maxNameAttempts = 1000;

// maxFileSize as a byte count for people ("4 GB").
const std::string& sizeLimitText();
// Why a file above maxFileSize is refused, by either end: "Too large to send (the limit is 4 GB).".
std::string tooLargeText();

// A received name made safe to save: only its last path component, without control and
// direction-changing characters, ":" turned into "-", no leading dots or white space, at most
// 200 UTF-8 bytes. Nothing when no usable name is left.
std::optional<std::string> sanitizedName(std::string_view name);

// The candidate for the n-th attempt at saving under `name`: the name itself for n below 2, else
// the number before the extension ("photo 2.jpg", "archive.tar 2.gz", "README 2").
std::string numberedName(std::string_view name, int attempt);

// Stem and extension, split at the last dot when that dot is not the first character and what
// follows it is not empty and holds no space; else the whole name and an empty extension.
std::pair<std::string, std::string> splitExtension(std::string_view name);

// Shortens a name to maxNameBytes, keeping a short extension and cutting whole characters from
// the end of the stem. Nothing when the cut would leave no stem.
std::optional<std::string> capNameLength(std::string name);

} // namespace FileTransfer

} // namespace ombrel
