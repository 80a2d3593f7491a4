#pragma once

#include <cstdio>
#include <cstdlib>

namespace ombrel {

// Broken preconditions of the transport's internal arithmetic (a payload above the segment limit,
// too many SACK ranges, a read outside a byte queue) are programming errors: continuing would
// corrupt a stream, so the process stops.
[[noreturn]] inline void preconditionFailure(const char* what) {
    std::fprintf(stderr, "Ombrel: precondition failed: %s\n", what);
    std::abort();
}

inline void precondition(bool holds, const char* what) {
    if (!holds) preconditionFailure(what);
}

} // namespace ombrel
