#pragma once

#include "Ombrel/runtime/Clock.hpp"
#include "Ombrel/runtime/FileDescriptor.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ombrel {

// A failed file-system step of a StagedFile, with the POSIX error number behind it.
class StagingError : public std::runtime_error {
public:
    explicit StagingError(int code);
    int code() const { return code_; }

private:
    int code_;
};

// A file being received, kept out of sight until it is complete: an exclusive "<UUID>.part" (mode
// 0600) in the hidden part folder (mode 0700) of a destination folder, then moved to a free name
// beside that folder without ever replacing an entry. All work goes through descriptors of the
// destination and of the part folder, and symbolic links inside the destination are never
// followed, so a name or a planted link cannot lead a write outside it.
//
// An object that still owns a partial file removes it when destroyed.
class StagedFile {
public:
    // Opens `directory`, makes its part folder unless a real folder of that name is there, and
    // creates a new empty partial file in it. Throws StagingError (ENOTDIR when the part folder's
    // name is taken by anything but a folder).
    static StagedFile create(const std::filesystem::path& directory);

    StagedFile(StagedFile&& other) noexcept = default;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Writes all of `data` after what was written before. Throws StagingError.
    void append(std::span<const std::uint8_t> data);
    // Flushes the file's bytes to the disk. Throws StagingError.
    void sync();
    // Records who downloaded the file and when, as the extended attribute quarantineAttribute.
    // A file system without such attributes is no failure: errors are ignored.
    void markQuarantined(std::string_view agent, WallTime when) noexcept;
    // Closes the file; the bytes stay staged. Throws StagingError.
    void close();
    // Moves the (closed) partial file into the destination under `name`, or under the first free
    // numbered variant of it, and returns the new path; the object then owns nothing. Throws
    // StagingError: EEXIST when every candidate is taken.
    std::filesystem::path moveToFreeName(const std::string& name);
    // Closes and removes the partial file, if any; errors are ignored.
    void discard() noexcept;

    bool isOpen() const { return file_.isOpen(); }
    bool ownsPartial() const { return !partName_.empty(); }
    // Where the partial file is, for logs and tests.
    std::filesystem::path partPath() const;

    // Empties the part folder of `directory` (files and folders, without following links) and
    // keeps the folder; does nothing when it is missing or is not a real folder. Errors are ignored.
    static void removeStaleParts(const std::filesystem::path& directory) noexcept;

    // Bytes available to this user on the volume of `path`, or nothing when unknown.
    static std::optional<std::int64_t> availableSpace(const std::filesystem::path& path) noexcept;

    static constexpr std::string_view quarantineAttribute = "user.quorin.quarantine";

private:
    StagedFile() = default;

    std::filesystem::path directoryPath_;
    FileDescriptor directory_;
    FileDescriptor partFolder_;
    FileDescriptor file_;
    std::string partName_; // empty once the object owns no partial file
};

} // namespace ombrel
