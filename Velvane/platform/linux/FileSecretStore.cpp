/*
 * Keeps each secret in a file of its own inside one private folder. Loading and storing both turn
 * the account into a checked file name, open the folder, check its type, owner and modes, and then
 * reach the item relative to that open descriptor, so a path swapped afterwards does not redirect
 * them. Storing fills a temporary file and renames it over the item. A missing folder or item
 * loads as none.
 */
#include "Velvane/platform/linux/FileSecretStore.hpp"

#include "Ombrel/crypto/RandomUUID.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velvane {

namespace {

// Owns one file descriptor and closes it on every way out, thrown errors included. Copying is
// barred because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& what, int code) {
    throw SecretStoreError(what + ": " + std::strerror(code));
}

// Refuses a folder or file that is not ours or that others may use; repairs the modes first so
// the next run finds it private again.
void checkPrivate(int fd, mode_t wanted, const std::string& what, bool isFolder) {
    struct stat info {};
    // Inspects the open descriptor and not the path, so the thing checked is the thing used
    // afterwards.
    if (::fstat(fd, &info) != 0) fail("Couldn't inspect " + what, errno);
    if (isFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        throw SecretStoreError(what + " is not a " + (isFolder ? "folder" : "file") + ".");
    if (info.st_uid != ::geteuid()) throw SecretStoreError(what + " belongs to another user.");
    // The mask covers the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    if ((info.st_mode & 077) != 0) {
        const bool repaired = ::fchmod(fd, wanted) == 0;
        throw SecretStoreError(what + " could be used by other users" +
                               (repaired ? "; its permissions were corrected. Its secret may have been read." : "."));
    }
}

// A slash would lead out of the folder, and a null byte would cut the name short in the system
// calls. Refusing a leading dot keeps items apart from the temporary files of store(), and 200
// bytes leaves room for what store() adds around the name under the usual limit of 255.
bool validName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.size() > 200) return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder, std::string service)
    : folder_(std::move(folder)), service_(std::move(service)) {}

std::filesystem::path FileSecretStore::defaultFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::filesystem::path(data) / "quorin" / "secrets";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share" / "quorin" / "secrets";
}

std::string FileSecretStore::description() const { return "file store in " + folder_.string(); }

std::string FileSecretStore::fileName(std::string_view account) const {
    std::string name = service_ + "." + std::string(account);
    // The account is checked only as part of the joined name: service "host" and account "key"
    // give "host.key", while an account with a slash throws.
    if (!validName(service_) || !validName(name)) throw SecretStoreError("Invalid secret item name.");
    return name;
}

std::optional<ombrel::SecretBytes> FileSecretStore::load(std::string_view account) {
    const std::string name = fileName(account);
    Descriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT) return std::nullopt;
        fail("Couldn't open the secrets folder " + folder_.string(), errno);
    }
    checkPrivate(folder.get(), 0700, "The secrets folder " + folder_.string(), true);

    // O_NONBLOCK keeps the open from hanging if a pipe sits under this name; checkPrivate then
    // refuses it as not a regular file.
    Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        fail("Couldn't open the secret file " + name, errno);
    }
    checkPrivate(file.get(), 0600, "The secret file " + name, false);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail("Couldn't inspect the secret file " + name, errno);
    // Checked before the buffer is allocated, since the size found here decides how much memory is
    // taken.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maximumSize)
        throw SecretStoreError("The secret file " + name + " is too large.");

    ombrel::SecretBytes bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // A read may return less than asked or be interrupted, so it repeats until the size seen above
    // is reached. Reaching the end early means the file shrank, and half a secret is not returned.
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("Couldn't read the secret file " + name, errno);
        if (n == 0) throw SecretStoreError("The secret file " + name + " changed while it was read.");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

void FileSecretStore::store(std::string_view account, std::span<const std::uint8_t> secret) {
    const std::string name = fileName(account);
    std::error_code error;
    // The error is not looked at here: without the parent folder, the mkdir below fails and
    // reports it. The last folder is left to mkdir so that it starts out with mode 0700.
    std::filesystem::create_directories(folder_.parent_path(), error);
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        fail("Couldn't create the secrets folder " + folder_.string(), errno);
    Descriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) fail("Couldn't open the secrets folder " + folder_.string(), errno);
    checkPrivate(folder.get(), 0700, "The secrets folder " + folder_.string(), true);

    const std::string temporary = "." + name + "." + ombrel::randomUUID() + ".tmp";
    Descriptor file(::openat(folder.get(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) fail("Couldn't create a secret file in " + folder_.string(), errno);
    // Removes the temporary file before throwing. The code is passed by value, so unlinkat
    // changing errno does not alter the message.
    const auto discard = [&](const std::string& what, int code) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        fail(what, code);
    };
    // The umask can take bits away from the mode given to openat; this sets it exactly.
    if (::fchmod(file.get(), 0600) != 0) discard("Couldn't protect the secret file", errno);
    std::size_t done = 0;
    while (done < secret.size()) {
        const ssize_t n = ::write(file.get(), secret.data() + done, secret.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) discard("Couldn't write the secret file", errno);
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the item's name on an
    // incomplete file.
    if (::fsync(file.get()) != 0) discard("Couldn't write the secret file", errno);
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0)
        discard("Couldn't replace the secret file " + name, errno);
    ::fsync(folder.get());
}

} // namespace velvane
