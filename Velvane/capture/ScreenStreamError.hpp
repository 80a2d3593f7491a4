#pragma once

#include <cstdint>
#include <string>

namespace velvane {

// Why a screen stream could not start, in the words shown on the phone.
struct ScreenStreamError {
    static std::string encoder(std::int64_t status) {
        return "The video encoder couldn't start (error " + std::to_string(status) + ").";
    }
    static std::string displayNotFound() { return "The display to stream wasn't found."; }
};

} // namespace velvane
