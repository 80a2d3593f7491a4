#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ombrel {

// A video frame that the frame record or the chunk header cannot express. The encoder never makes
// one; the sender drops such a frame without using an identifier or a sequence number.
class VideoFrameError : public std::runtime_error {
public:
    enum class Kind {
        tooManyParameterSets, // more than 255 parameter sets
        parameterSetTooLarge, // a set longer than 65,535 bytes
        tooManyChunks,        // a record that would need 65,536 chunks or more
        invalidChunkSize,     // a chunk size of 0
    };

    static VideoFrameError tooManyParameterSets(std::uint64_t count) {
        return VideoFrameError(Kind::tooManyParameterSets, "tooManyParameterSets(" + std::to_string(count) + ")");
    }
    static VideoFrameError parameterSetTooLarge(std::uint64_t length) {
        return VideoFrameError(Kind::parameterSetTooLarge, "parameterSetTooLarge(" + std::to_string(length) + ")");
    }
    static VideoFrameError tooManyChunks(std::uint64_t recordLength) {
        return VideoFrameError(Kind::tooManyChunks, "tooManyChunks(" + std::to_string(recordLength) + ")");
    }
    static VideoFrameError invalidChunkSize() { return VideoFrameError(Kind::invalidChunkSize, "invalidChunkSize"); }

    Kind kind() const { return kind_; }

private:
    VideoFrameError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
};

} // namespace ombrel
