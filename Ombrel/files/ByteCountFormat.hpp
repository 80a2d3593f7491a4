#pragma once

#include <cstdint>
#include <string>

namespace ombrel {

// How a byte count is scaled for people: `file` counts in powers of 1000 (disk sizes), `memory` in
// powers of 1024 (still written kB, MB, GB).
enum class ByteCountStyle { file, memory };

// A byte count as English text: "Zero kB", "1 byte", "512 bytes", "13 kB", "4.5 MB", "4 GB".
// Kilobytes show no fraction, megabytes up to one digit and larger units up to two, without
// trailing zeros; the exact count is not appended.
std::string formatByteCount(std::int64_t count, ByteCountStyle style);

} // namespace ombrel
