#pragma once

#include <filesystem>
#include <optional>

namespace velvane {

// The user's folders as the desktop names them. The library takes every folder from its owner;
// these answers are what the host hands it. GLib reads ~/.config/user-dirs.dirs, so a desktop in
// another language, or a user who moved the folder, gets the folder the file manager shows.
struct UserFolders {
    // The Downloads folder as the desktop names it, else Downloads in the home folder; nothing
    // without a home folder. Whether it exists is for the file receiver to find out.
    static std::optional<std::filesystem::path> downloads();
    // The host's own settings folder: "quorin" inside the user's configuration folder.
    static std::filesystem::path configuration();
};

} // namespace velvane
