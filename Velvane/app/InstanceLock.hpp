#pragma once

#include <filesystem>
#include <optional>

namespace velvane {

// An advisory lock on a file in the user's runtime folder, held for the life of the object: only
// the first host of a user holds it. Work that would disturb another running host (clearing the
// partial files of an earlier run) is done only while holding it.
class InstanceLock {
public:
    // Takes the lock on `path` without waiting; held() tells whether it was free.
    explicit InstanceLock(const std::filesystem::path& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }

    // $XDG_RUNTIME_DIR/quorin.lock, else the lock file beside the user defaults.
    static std::filesystem::path defaultPath();

private:
    int fd_ = -1;
};

} // namespace velvane
