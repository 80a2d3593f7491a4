/*
 * Stages an incoming file through descriptors for the destination, its part folder and the partial
 * file, opened in that order by create. append, sync and markQuarantined work on the open file, so
 * they have to come before close; moveToFreeName then needs just the folders and the staged name.
 * partName_ carries ownership: it is set once the file exists and cleared by a successful move or
 * by discard, and the destructor and move assignment rely on it to know whether something is left
 * to remove. Failures surface as StagingError, except in the cleanup and marking steps, which
 * ignore them.
 */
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

// Falls back to EIO so that a StagingError built from it cannot carry 0, which would read as
// success.
int lastError() { return errno != 0 ? errno : EIO; }

// O_DIRECTORY makes the open fail on anything but a folder. On failure the result is negative and
// errno is still set, so callers must read it before making another call.
int openDirectoryAt(int parent, const char* name, int extraFlags = 0) {
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes the part folder inside `directory` and opens it. Something of that name that is not a
// real folder (a file, or a link anywhere) is refused rather than followed.
FileDescriptor openPartFolder(int directory) {
    const std::string name(FileTransfer::partFolderName);
    // EEXIST is accepted because the folder outlives single transfers; whether the entry really is
    // a folder is settled by the open below.
    if (::mkdirat(directory, name.c_str(), 0700) != 0 && errno != EEXIST) throw StagingError(lastError());
    FileDescriptor folder(openDirectoryAt(directory, name.c_str(), O_NOFOLLOW));
    if (!folder.isOpen()) {
        const int error = lastError();
        // A link can show up as either code, depending on which open flag rejects it; both become
        // ENOTDIR so the caller has one case to handle.
        throw StagingError(error == ELOOP || error == ENOTDIR ? ENOTDIR : error);
    }
    ::fchmod(folder.get(), 0700); // also narrows a folder left wider by an earlier run; a failure is harmless
    return folder;
}

// Removes everything inside the open folder `folder`; `depth` bounds how many descriptors the
// walk holds at once.
void emptyFolder(int folder, int depth) noexcept {
    // fdopendir takes over the descriptor it gets and closedir closes it. The duplicate leaves the
    // caller's descriptor open for the unlinkat calls below.
    const int listing = ::dup(folder);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    // Names are gathered first because it is unspecified how readdir treats entries that change
    // during the walk. It also lets the listing close before the recursion, so a waiting level
    // holds only its child's descriptor.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(entries);

    for (const auto& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
        // Linux answers EISDIR when a folder is unlinked without AT_REMOVEDIR. Any other failure
        // leaves the entry in place, and so does a folder met at depth 0.
        if (errno != EISDIR || depth <= 0) continue;
        FileDescriptor child(openDirectoryAt(folder, name.c_str(), O_NOFOLLOW));
        if (!child.isOpen()) continue;
        // The folder has to be empty before AT_REMOVEDIR works, so anything left inside also keeps
        // its parents.
        emptyFolder(child.get(), depth - 1);
        child.reset();
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

// Formats in UTC with whole seconds: the epoch gives "1970-01-01T00:00:00Z", 20 characters, well
// within the buffer.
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

// Each descriptor goes into `staged` as soon as it is open, so a throw at any step closes the
// earlier ones. The name is stored last, after the file exists, so a failed create has nothing to
// unlink.
StagedFile StagedFile::create(const std::filesystem::path& directory) {
    StagedFile staged;
    staged.directoryPath_ = directory;
    staged.directory_.reset(openDirectoryAt(AT_FDCWD, directory.c_str()));
    if (!staged.directory_.isOpen()) throw StagingError(lastError());
    staged.partFolder_ = openPartFolder(staged.directory_.get());

    const std::string name = randomUUID() + ".part";
    int fd;
    do {
        // O_EXCL turns an existing entry of this name into an error instead of a file to write
        // into.
        fd = ::openat(staged.partFolder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw StagingError(lastError());
    staged.file_.reset(fd);
    staged.partName_ = name;
    ::fchmod(fd, 0600); // whatever the umask left
    return staged;
}

// A moved-from object owns no partial file: its name goes with the descriptors.
StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // Must run before the members are replaced: the old partial file can only be unlinked
        // through the old part folder. The self-assignment test above keeps this from deleting the
        // object's own file.
        discard();
        directoryPath_ = std::move(other.directoryPath_);
        directory_ = std::move(other.directory_);
        partFolder_ = std::move(other.partFolder_);
        file_ = std::move(other.file_);
        // A plain move leaves the source string unspecified, yet an empty name is what says that
        // nothing is owned.
        partName_ = std::exchange(other.partName_, {});
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::append(std::span<const std::uint8_t> data) {
    if (!file_.isOpen()) throw StagingError(EBADF);
    if (const int error = writeAll(file_.get(), data)) throw StagingError(error);
}

void StagedFile::sync() {
    if (!file_.isOpen()) throw StagingError(EBADF);
    if (::fsync(file_.get()) != 0) throw StagingError(lastError());
}

// The value has the form "agent;1970-01-01T00:00:00Z". It is set through the descriptor, so this
// must come before close(); the attribute belongs to the file, not its name, and stays with it
// through the later move.
void StagedFile::markQuarantined(std::string_view agent, WallTime when) noexcept {
    if (!file_.isOpen()) return;
    const std::string value = std::string(agent) + ";" + isoDate(when);
    const std::string attribute(quarantineAttribute);
    ::fsetxattr(file_.get(), attribute.c_str(), value.data(), value.size(), 0);
}

// Some file systems report a failed write only at close, so the error is passed on. partName_
// stays set, and the object still removes the file if it is not moved.
void StagedFile::close() {
    if (const int error = file_.close()) throw StagingError(error);
}

std::filesystem::path StagedFile::moveToFreeName(const std::string& name) {
    if (partName_.empty()) throw StagingError(ENOENT);
    bool linkInstead = false; // the file system cannot rename without replacing
    for (int attempt = 1; attempt <= FileTransfer::maxNameAttempts; ++attempt) {
        const std::string candidate = FileTransfer::numberedName(name, attempt);
        int result = -1;
        if (!linkInstead) {
            result = ::renameat2(partFolder_.get(), partName_.c_str(), directory_.get(), candidate.c_str(), RENAME_NOREPLACE);
            // The kernel or file system lacks the no-replace rename. The same candidate goes on to
            // the link below, and later attempts skip the rename.
            if (result != 0 && (errno == EINVAL || errno == ENOSYS)) linkInstead = true;
        }
        if (linkInstead) {
            // A hard link also refuses an existing name; the staged name is dropped afterwards.
            result = ::linkat(partFolder_.get(), partName_.c_str(), directory_.get(), candidate.c_str(), 0);
            // A failed unlink is ignored, since the file already has its final name.
            if (result == 0) ::unlinkat(partFolder_.get(), partName_.c_str(), 0);
        }
        if (result == 0) {
            // From here discard() and the destructor have nothing to remove.
            partName_.clear();
            ::fsync(directory_.get()); // makes the new name itself durable; a failure loses nothing now
            return directoryPath_ / candidate;
        }
        // Only a taken name is worth another number; other errors end the search at once.
        if (errno != EEXIST) throw StagingError(lastError());
    }
    throw StagingError(EEXIST);
}

// Can be called repeatedly, as the cleared name makes the next call do nothing. The folder
// descriptors stay open.
void StagedFile::discard() noexcept {
    file_.reset();
    if (!partName_.empty() && partFolder_.isOpen()) ::unlinkat(partFolder_.get(), partName_.c_str(), 0);
    partName_.clear();
}

// Built from the path given to create(), while the file operations use descriptors; if the
// destination is renamed meanwhile, this path goes stale but the transfer does not.
std::filesystem::path StagedFile::partPath() const {
    if (partName_.empty()) return {};
    return directoryPath_ / std::string(FileTransfer::partFolderName) / partName_;
}

// Entries are removed without asking whether they are in use, so call this while no StagedFile is
// still receiving into `directory`.
void StagedFile::removeStaleParts(const std::filesystem::path& directory) noexcept {
    const FileDescriptor parent(openDirectoryAt(AT_FDCWD, directory.c_str()));
    if (!parent.isOpen()) return;
    const std::string name(FileTransfer::partFolderName);
    const FileDescriptor folder(openDirectoryAt(parent.get(), name.c_str(), O_NOFOLLOW));
    if (folder.isOpen()) emptyFolder(folder.get(), 32);
}

std::optional<std::int64_t> StagedFile::availableSpace(const std::filesystem::path& path) noexcept {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    const auto blocks = static_cast<unsigned long long>(info.f_bavail);
    // f_bavail is counted in f_frsize units; f_bsize stands in where the former is zero.
    const auto blockSize = static_cast<unsigned long long>(info.f_frsize ? info.f_frsize : info.f_bsize);
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    // Testing by division avoids overflowing the product. With 4096-byte blocks, more than
    // 2,251,799,813,685,247 of them gives the largest int64 instead of a wrapped value.
    if (blockSize != 0 && blocks > max / blockSize) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * blockSize);
}

} // namespace ombrel
