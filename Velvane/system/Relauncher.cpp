#include "Velvane/system/Relauncher.hpp"

#include <spawn.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace velvane {

std::optional<pid_t> Relauncher::start(const std::filesystem::path& program, pid_t pid) {
    const std::string code(script);
    const std::string path = program.string();
    const std::string id = std::to_string(pid);
    // Arguments, never text spliced into the script: the path reaches the shell only as $0.
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(code.c_str()),
                    const_cast<char*>(path.c_str()), const_cast<char*>(id.c_str()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so the terminal's or the desktop's hang-up does not end the wait early.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::nullopt;
    return child;
}

bool Relauncher::relaunchApplication(const std::filesystem::path& program, const std::function<void()>& quit) {
    if (!start(program, ::getpid())) return false;
    if (quit) quit();
    return true;
}

} // namespace velvane
