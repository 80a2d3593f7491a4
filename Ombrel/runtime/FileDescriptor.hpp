#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace ombrel {

// One owned descriptor: closed when dropped or replaced, moved but never copied. -1 owns nothing.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    // Closes what it owns, ignoring errors, and owns `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now and says how that went: 0, or the error number. An interrupted close has closed
    // the descriptor all the same (on Linux), so EINTR counts as success.
    int close() noexcept;

private:
    int fd_ = -1;
};

// Writes all of `data` to `fd`, again after an interruption or a short write. 0, or the error
// number of the failure (ENOSPC when the system takes no byte at all).
int writeAll(int fd, std::span<const std::uint8_t> data) noexcept;

} // namespace ombrel
