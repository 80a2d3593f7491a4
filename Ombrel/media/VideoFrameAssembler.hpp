#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace ombrel {

// Rebuilds frame records from video chunks that arrive late, twice, out of order or not at all.
// The newest frame wins: a frame is delivered only when it is newer than the last delivered one,
// and completing a frame discards every older unfinished one. Frame identifiers compare as 32-bit
// serial numbers. A plain value used by one receiver on its own queue.
struct VideoFrameAssembler {
    struct Pending {
        std::vector<std::optional<Bytes>> chunks; // one slot per chunk of the frame
        std::size_t received = 0;                 // filled slots
    };

    struct Completed {
        std::uint32_t frameID = 0;
        Bytes record;
        bool operator==(const Completed&) const = default;
    };

    explicit VideoFrameAssembler(std::size_t maxPending) : maxPending(maxPending) {}

    // Returns the whole record when this chunk completes its frame. Malformed, late, duplicate and
    // inconsistent chunks change nothing.
    std::optional<Completed> add(std::span<const std::uint8_t> chunk);

    // a is newer than b when (a - b) mod 2^32, read as a signed 32-bit number, is above 0.
    static bool isNewer(std::uint32_t a, std::uint32_t b) {
        return static_cast<std::int32_t>(a - b) > 0;
    }

    std::map<std::uint32_t, Pending> pending;
    std::optional<std::uint32_t> lastCompleted;
    std::size_t maxPending;
};

} // namespace ombrel
