#pragma once

#include <cstdint>
#include <string>

namespace ombrel {

// Why a reliable stream closed with an error.
enum class ReliableStreamError : std::uint8_t { timedOut, reset, aborted, closed };

// The user-visible description of each error.
std::string describe(ReliableStreamError error);

} // namespace ombrel
