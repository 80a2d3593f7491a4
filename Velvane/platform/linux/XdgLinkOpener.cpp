#include "Velvane/platform/linux/XdgLinkOpener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace velvane {
namespace {

bool inPath(const std::string& program);

// Starts the program detached: a shell puts it in the background and ends at once, so the program
// is nobody's child here and leaves no zombie behind. False when it is not installed.
bool spawnDetached(std::vector<std::string> arguments) {
    if (arguments.empty() || !inPath(arguments.front())) return false;
    arguments.insert(arguments.begin(), {"/bin/sh", "-c", "\"$0\" \"$@\" >/dev/null 2>&1 &"});
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool inPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    std::size_t start = 0;
    while (start <= all.size()) {
        const auto end = all.find(':', start);
        const auto dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::error_code ec;
        if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / program, ec)) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

} // namespace

bool XdgLinkOpener::openURL(std::string_view url) {
    // An address is an argument, never an option of the opener.
    if (url.empty() || url.front() == '-') return false;
    return spawnDetached({"xdg-open", std::string(url)});
}

bool XdgLinkOpener::openSettings() {
    for (const char* program : {"gnome-control-center", "systemsettings", "xfce4-settings-manager", "mate-control-center"}) {
        if (inPath(program)) return spawnDetached({program});
    }
    return false;
}

} // namespace velvane
