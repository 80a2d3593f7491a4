#include "Ombrel/files/StagedFile.hpp"

#include "Ombrel/crypto/RandomUUID.hpp"
#include "Ombrel/files/FileTransfer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

namespace ombrel {

namespace {

int lastError() { return errno != 0 ? errno : EIO; }

void closeQuietly(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int openDirectoryAt(int parent, const char* name, int extraFlags = 0) {
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes the part folder inside `directory` and opens it. Something of that name that is not a
// real folder (a file, or a link anywhere) is refused rather than followed.
int openPartFolder(int directory) {
    const std::string name(FileTransfer::partFolderName);
    if (::mkdirat(directory, name.c_str(), 0700) != 0 && errno != EEXIST) throw StagingError(lastError());
    const int folder = openDirectoryAt(directory, name.c_str(), O_NOFOLLOW);
    if (folder < 0) {
        const int error = lastError();
        throw StagingError(error == ELOOP || error == ENOTDIR ? ENOTDIR : error);
    }
    ::fchmod(folder, 0700); // also narrows a folder left wider by an earlier run; a failure is harmless
    return folder;
}

// Removes everything inside the open folder `folder`; `depth` bounds how many descriptors the
// walk holds at once.
void emptyFolder(int folder, int depth) noexcept {
    const int listing = ::dup(folder);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(entries);

    for (const auto& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
        if (errno != EISDIR || depth <= 0) continue;
        const int child = openDirectoryAt(folder, name.c_str(), O_NOFOLLOW);
        if (child < 0) continue;
        emptyFolder(child, depth - 1);
        ::close(child);
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

std::string isoDate(WallTime when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

StagingError::StagingError(int code) : std::runtime_error(std::strerror(code)), code_(code) {}

StagedFile StagedFile::create(const std::filesystem::path& directory) {
    StagedFile staged;
    staged.directoryPath_ = directory;
    staged.directory_ = openDirectoryAt(AT_FDCWD, directory.c_str());
    if (staged.directory_ < 0) throw StagingError(lastError());
    staged.partFolder_ = openPartFolder(staged.directory_);

    const std::string name = randomUUID() + ".part";
    int fd;
    do {
        fd = ::openat(staged.partFolder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw StagingError(lastError());
    staged.file_ = fd;
    staged.partName_ = name;
    ::fchmod(fd, 0600); // whatever the umask left
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept { *this = std::move(other); }

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        release();
        directoryPath_ = std::move(other.directoryPath_);
        directory_ = std::exchange(other.directory_, -1);
        partFolder_ = std::exchange(other.partFolder_, -1);
        file_ = std::exchange(other.file_, -1);
        partName_ = std::exchange(other.partName_, {});
    }
    return *this;
}

StagedFile::~StagedFile() {
    discard();
    release();
}

void StagedFile::release() noexcept {
    closeQuietly(file_);
    closeQuietly(partFolder_);
    closeQuietly(directory_);
}

void StagedFile::append(std::span<const std::uint8_t> data) {
    if (file_ < 0) throw StagingError(EBADF);
    while (!data.empty()) {
        const ssize_t written = ::write(file_, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw StagingError(lastError());
        }
        if (written == 0) throw StagingError(ENOSPC);
        data = data.subspan(static_cast<std::size_t>(written));
    }
}

void StagedFile::sync() {
    if (file_ < 0) throw StagingError(EBADF);
    if (::fsync(file_) != 0) throw StagingError(lastError());
}

void StagedFile::markQuarantined(std::string_view agent, WallTime when) noexcept {
    if (file_ < 0) return;
    const std::string value = std::string(agent) + ";" + isoDate(when);
    const std::string attribute(quarantineAttribute);
    ::fsetxattr(file_, attribute.c_str(), value.data(), value.size(), 0);
}

void StagedFile::close() {
    if (file_ < 0) return;
    const int fd = std::exchange(file_, -1);
    if (::close(fd) != 0 && errno != EINTR) throw StagingError(lastError());
}

std::filesystem::path StagedFile::moveToFreeName(const std::string& name) {
    if (partName_.empty()) throw StagingError(ENOENT);
    bool linkInstead = false; // the file system cannot rename without replacing
    for (int attempt = 1; attempt <= FileTransfer::maxNameAttempts; ++attempt) {
        const std::string candidate = FileTransfer::numberedName(name, attempt);
        int result = -1;
        if (!linkInstead) {
            result = ::renameat2(partFolder_, partName_.c_str(), directory_, candidate.c_str(), RENAME_NOREPLACE);
            if (result != 0 && (errno == EINVAL || errno == ENOSYS)) linkInstead = true;
        }
        if (linkInstead) {
            // A hard link also refuses an existing name; the staged name is dropped afterwards.
            result = ::linkat(partFolder_, partName_.c_str(), directory_, candidate.c_str(), 0);
            if (result == 0) ::unlinkat(partFolder_, partName_.c_str(), 0);
        }
        if (result == 0) {
            partName_.clear();
            ::fsync(directory_); // makes the new name itself durable; a failure loses nothing now
            return directoryPath_ / candidate;
        }
        if (errno != EEXIST) throw StagingError(lastError());
    }
    throw StagingError(EEXIST);
}

void StagedFile::discard() noexcept {
    closeQuietly(file_);
    if (!partName_.empty() && partFolder_ >= 0) ::unlinkat(partFolder_, partName_.c_str(), 0);
    partName_.clear();
}

std::filesystem::path StagedFile::partPath() const {
    if (partName_.empty()) return {};
    return directoryPath_ / std::string(FileTransfer::partFolderName) / partName_;
}

void StagedFile::removeStaleParts(const std::filesystem::path& directory) noexcept {
    int parent = openDirectoryAt(AT_FDCWD, directory.c_str());
    if (parent < 0) return;
    const std::string name(FileTransfer::partFolderName);
    int folder = openDirectoryAt(parent, name.c_str(), O_NOFOLLOW);
    if (folder >= 0) emptyFolder(folder, 32);
    closeQuietly(folder);
    closeQuietly(parent);
}

std::optional<std::int64_t> StagedFile::availableSpace(const std::filesystem::path& path) noexcept {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    const auto blocks = static_cast<unsigned long long>(info.f_bavail);
    const auto blockSize = static_cast<unsigned long long>(info.f_frsize ? info.f_frsize : info.f_bsize);
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    if (blockSize != 0 && blocks > max / blockSize) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * blockSize);
}

} // namespace ombrel
