#pragma once

#include "Ombrel/remote/Precondition.hpp"

#include <cstdint>

namespace ombrel {

// 32-bit wire sequence numbers against 64-bit stream offsets.
namespace SequenceNumber {

// True when a comes before b in wrapping 32-bit order.
constexpr bool precedes(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

// b minus a, wrapping.
constexpr std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return b - a; }

// The 64-bit offset whose low 32 bits are `value` and that lies nearest `reference`.
constexpr std::uint64_t unwrap(std::uint32_t value, std::uint64_t reference) {
    constexpr std::uint64_t span = 1ULL << 32;
    constexpr std::uint64_t half = 1ULL << 31;
    std::uint64_t candidate = (reference & ~(span - 1)) | value;
    if (reference >= span && candidate > reference && candidate - reference > half) return candidate - span;
    if (candidate >= reference || reference - candidate <= half) return candidate;
    precondition(candidate <= UINT64_MAX - span, "sequence offset overflow");
    return candidate + span;
}

} // namespace SequenceNumber

} // namespace ombrel
