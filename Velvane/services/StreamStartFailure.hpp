#pragma once

#include <string>

namespace velvane {

// Why a capture did not start. A stop before or during the start is told apart from a failure, so
// the server can stay silent about a stream it replaced itself.
struct StreamStartFailure {
    enum class Kind { cancelled, failed };
    Kind kind = Kind::failed;
    // The user-visible description (for example "The display to stream wasn't found.").
    std::string description;

    static StreamStartFailure cancelled() { return {Kind::cancelled, {}}; }
    static StreamStartFailure failed(std::string text) { return {Kind::failed, std::move(text)}; }
    bool isCancelled() const { return kind == Kind::cancelled; }
    bool operator==(const StreamStartFailure&) const = default;
};

} // namespace velvane
