#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ombrel {

// A frame length over the limit, announced by a peer's header or asked of Framing::frame. Its
// description is what a closed connection shows after "Protocol error: ", e.g. frameTooLarge(70000).
class FramingError : public std::runtime_error {
public:
    enum class Kind { frameTooLarge };

    static FramingError frameTooLarge(std::int64_t length) { return FramingError(Kind::frameTooLarge, length); }

    Kind kind() const { return kind_; }
    // The payload length that was refused.
    std::int64_t length() const { return length_; }

    bool operator==(const FramingError& other) const { return kind_ == other.kind_ && length_ == other.length_; }

private:
    FramingError(Kind kind, std::int64_t length)
        : std::runtime_error("frameTooLarge(" + std::to_string(length) + ")"), kind_(kind), length_(length) {}

    Kind kind_;
    std::int64_t length_;
};

} // namespace ombrel
