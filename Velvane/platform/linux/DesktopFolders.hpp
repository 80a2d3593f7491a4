#pragma once

#include <filesystem>
#include <optional>

namespace velvane::DesktopFolders {

// The user's Downloads folder as the desktop names it (xdg-user-dirs, through GLib); when the
// desktop names none, Downloads in the home folder. None without a home folder. Whether it exists
// is for the caller to find out.
std::optional<std::filesystem::path> downloads();

} // namespace velvane::DesktopFolders
