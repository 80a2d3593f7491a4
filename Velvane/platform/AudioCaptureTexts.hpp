#pragma once

#include <string_view>

namespace velvane {

// What a phone is told when the host's sound cannot be captured.
struct AudioCaptureTexts {
    static constexpr std::string_view serverUnavailable = "The sound server couldn't be reached.";
    static constexpr std::string_view outputNotFound = "The sound output to capture wasn't found.";
    static constexpr std::string_view captureNotStarted = "The sound capture couldn't start.";
    static constexpr std::string_view captureFailed = "The sound capture stopped.";
};

} // namespace velvane
