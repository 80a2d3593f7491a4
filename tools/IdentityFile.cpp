/*
 * Keeps a private key in a file and derives the device description from it. loadPhone() calls
 * loadOrCreateIdentity(), which checks and reads an existing file or hands a missing one to
 * create(); deviceIDFor() then hashes the public key into the identifier. File problems travel as
 * IdentityFileError, which loadPhone() turns into a printed line and an empty result.
 */
#include "IdentityFile.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/protocol/RemoteService.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <array>
#include <cstdio>
#include <cerrno>
#include <cstring>

namespace ombrel::client {
namespace {

// Owns a file descriptor and closes it on every way out of a scope, including the exceptions of
// fail(). A negative value stands for a failed open and is not closed; a copy would close the same
// number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
    throw IdentityFileError(path.string() + ": " + what);
}

StaticIdentity create(const std::filesystem::path& path) {
    StaticIdentity identity = StaticIdentity::generate();
    // O_EXCL makes this fail if a file has appeared since the caller looked, so an existing key is
    // not overwritten. The mode is given at creation, which leaves no moment when others could
    // open the file.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail(path, std::string("couldn't create the identity file: ") + std::strerror(errno));
    auto key = identity.rawPrivateKey();
    std::size_t written = 0;
    // write() may take only part of the key, say 20 bytes and then 12, so the loop goes on from
    // what was written.
    while (written < key.size()) {
        ssize_t n = ::write(fd.get(), key.data() + written, key.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because unlink() may change errno before the message is built.
            int error = errno;
            ::unlink(path.c_str()); // never leave a partial key behind
            fail(path, std::string("couldn't write the identity file: ") + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        fail(path, std::string("couldn't write the identity file: ") + std::strerror(error));
    }
    return identity;
}

} // namespace

StaticIdentity loadOrCreateIdentity(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return create(path);
        fail(path, std::string("couldn't open the identity file: ") + std::strerror(errno));
    }
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file checked is the one read below even
    // if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) fail(path, std::string("couldn't read the identity file: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) fail(path, "the identity file is not a regular file");
    // The mask covers the group and other bits: 0644 leaves 044 and is refused, 0600 leaves 0.
    if ((info.st_mode & 077) != 0) fail(path, "the identity file is accessible to others; make it private (chmod 600)");
    if (info.st_size != static_cast<off_t>(StaticIdentity::keySize)) {
        fail(path, "the identity file does not hold a 32-byte key");
    }
    std::array<std::uint8_t, StaticIdentity::keySize> key{};
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes is the end of the file, which can still come early if the file shrank
        // after the size check.
        if (n <= 0) fail(path, "the identity file does not hold a 32-byte key");
        got += static_cast<std::size_t>(n);
    }
    StaticIdentity identity(key);
    // Used instead of memset, which a compiler may drop for a buffer that is about to go out of
    // scope.
    OPENSSL_cleanse(key.data(), key.size());
    return identity;
}

std::string deviceIDFor(const StaticIdentity& identity) {
    auto digest = sha256(identity.publicKey());
    // Sets the UUID version to 4 and, on the next line, the variant bits: 0xAB becomes 0x4B here,
    // and 0xFF becomes 0xBF there.
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x40);
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
    std::string text;
    char hex[3];
    // Only the first 16 bytes of the digest are used; the dashes before bytes 4, 6, 8 and 10 give
    // groups of 8, 4, 4, 4 and 12 digits.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(hex, sizeof hex, "%02X", digest[static_cast<std::size_t>(i)]);
        text += hex;
    }
    return text;
}

std::optional<Phone> loadPhone(const std::filesystem::path& path, const std::optional<std::string>& name,
                               std::ostream& err) {
    try {
        StaticIdentity identity = loadOrCreateIdentity(path);
        DeviceInfo device{deviceIDFor(identity), name.value_or("ombrel-client"), DeviceInfo::Platform::iOS,
                          RemoteService::protocolVersion};
        return Phone{std::move(identity), std::move(device)};
    } catch (const IdentityFileError& e) {
        err << e.what() << "\n";
        return std::nullopt;
    }
}

} // namespace ombrel::client
