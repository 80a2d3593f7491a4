#include "Velvane/platform/linux/UserFolders.hpp"

#include <glib.h>

namespace velvane {

std::optional<std::filesystem::path> UserFolders::downloads() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder && folder[0] == '/') return std::filesystem::path(folder);
    // A desktop without a folder list still has the usual one in the home folder.
    const char* home = g_get_home_dir();
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / "Downloads";
}

std::filesystem::path UserFolders::configuration() {
    return std::filesystem::path(g_get_user_config_dir()) / "quorin";
}

} // namespace velvane
