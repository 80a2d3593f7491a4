/*
 * Takes a non-blocking flock on a file and keeps its descriptor as the sole record of success; the
 * destructor's close gives the lock up.
 */
#include "Velvane/app/InstanceLock.hpp"

#include "Ombrel/runtime/UserDefaults.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace velvane {

InstanceLock::InstanceLock(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // O_CLOEXEC matters for the lock too: a program started by the host would otherwise inherit
    // the descriptor and could keep the lock held after this object closes it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path InstanceLock::defaultPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "quorin.lock";
    }
    return ombrel::UserDefaults::defaultDirectory() / "instance.lock";
}

} // namespace velvane
