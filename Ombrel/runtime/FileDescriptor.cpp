/*
 * Closes owned descriptors and writes whole buffers to them, reporting failures as error numbers.
 */
#include "Ombrel/runtime/FileDescriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace ombrel {

void FileDescriptor::reset(int fd) noexcept {
    // Resetting to the descriptor already held must not close it.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close() noexcept {
    // Ownership ends before the close, so the destructor cannot close a number the system may have
    // reused.
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

int writeAll(int fd, std::span<const std::uint8_t> data) noexcept {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno != 0 ? errno : EIO;
        }
        if (written == 0) return ENOSPC;
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace ombrel
