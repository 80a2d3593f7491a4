/*
 * Reads and launches desktop entries through GIO, loading the entry from its file in each call and
 * releasing it on return.
 */
#include "Velvane/platform/linux/GioDesktopApplications.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace velvane {
namespace {

struct Unref {
    void operator()(GDesktopAppInfo* info) const { g_object_unref(info); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, Unref>;

// Takes over a string that GLib allocated: copies it, frees it, and turns null into an empty
// string. The name in read() does not go through here because it still belongs to the info object.
std::string owned(char* text) {
    std::string value = text ? text : "";
    g_free(text);
    return value;
}

} // namespace

std::optional<DesktopEntryInfo> GioDesktopApplications::read(const std::filesystem::path& file) {
    AppInfo info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return std::nullopt;
    DesktopEntryInfo entry;
    const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
    entry.name = name ? name : "";
    entry.icon = owned(g_desktop_app_info_get_string(info.get(), "Icon"));
    entry.hidden = g_desktop_app_info_get_is_hidden(info.get());
    entry.noDisplay = g_desktop_app_info_get_nodisplay(info.get());
    return entry;
}

std::string GioDesktopApplications::launch(const std::filesystem::path& file) {
    AppInfo info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return "The application's desktop entry can't be read.";
    GError* error = nullptr;
    // An empty result means the launch succeeded; otherwise the text is GLib's message, or a
    // general one if GLib gave none.
    if (g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error)) return {};
    std::string message = error && error->message ? error->message : "The application couldn't be started.";
    if (error) g_error_free(error);
    return message;
}

} // namespace velvane
