/*
 * Carries one error number through the steps, so the first failure skips the rest and leads to the
 * cleanup.
 */
#include "Ombrel/runtime/AtomicFile.hpp"

#include "Ombrel/runtime/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ombrel {

int writeFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode) noexcept {
    try {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        // The temporary file shares the target's folder because rename replaces atomically only
        // within one file system. mkostemp fills in the X's in place, so temp then holds the real
        // name.
        std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
        FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
        if (!file.isOpen()) return errno;
        int error = ::fchmod(file.get(), mode) != 0 ? errno : 0;
        if (!error) error = writeAll(file.get(), std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
        if (!error && ::fsync(file.get()) != 0) error = errno;
        // Closed before the rename, so that an error reported only at close still keeps the old
        // file.
        if (!error) error = file.close();
        if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
        if (error) {
            ::unlink(temp.c_str());
            return error;
        }
        const FileDescriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.isOpen()) ::fsync(folder.get());
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

} // namespace ombrel
