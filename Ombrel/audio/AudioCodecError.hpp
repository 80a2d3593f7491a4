#pragma once

#include <stdexcept>

namespace ombrel {

// Why an audio encoder or decoder could not be set up: parameters it cannot use, or a codec
// library that refused them.
class AudioCodecError : public std::runtime_error {
public:
    enum class Kind { unsupportedFormat };

    explicit AudioCodecError(Kind kind) : std::runtime_error("The audio format isn't supported."), kind_(kind) {}

    static AudioCodecError unsupportedFormat() { return AudioCodecError(Kind::unsupportedFormat); }

    Kind kind() const { return kind_; }

    friend bool operator==(const AudioCodecError& a, const AudioCodecError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

} // namespace ombrel
