/*
 * Finds the Downloads folder from the desktop's setting, else from the home folder, accepting only
 * absolute paths; GLib keeps ownership of the strings it returns.
 */
#include "Velvane/platform/linux/DesktopFolders.hpp"

#include <glib.h>

namespace velvane::DesktopFolders {

std::optional<std::filesystem::path> downloads() {
    if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && folder[0] == '/') {
        return std::filesystem::path(folder);
    }
    const gchar* home = g_get_home_dir();
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / "Downloads";
}

} // namespace velvane::DesktopFolders
