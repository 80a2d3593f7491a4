#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace ombrel {

// Replaces the file at `path` with `contents` (permissions `mode`, the folder made when missing):
// written beside its final name under a unique temporary name, flushed to disk, renamed over the
// old file and the folder flushed, so a crash leaves either the old file or the new one, never half
// of it. 0, or the error number of the step that failed (the temporary file is then removed).
int writeFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode) noexcept;

} // namespace ombrel
