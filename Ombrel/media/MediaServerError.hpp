#pragma once

#include <stdexcept>
#include <string>

namespace ombrel {

// The media port's socket could not be made; the description is the system's own text.
class MediaServerError : public std::runtime_error {
public:
    explicit MediaServerError(const std::string& description) : std::runtime_error(description) {}
};

} // namespace ombrel
