#pragma once

#include "Ombrel/coding/Json.hpp"

#include <cstdint>

namespace ombrel {

// The limits a phone asks its screen stream to keep. Values are not range-checked here; the
// streaming side decides how to apply them.
struct VideoRequest {
    std::int64_t maxDimension = 0; // longest frame side, in pixels
    std::int64_t fps = 0;
    std::int64_t bitrate = 0; // bits per second

    bool operator==(const VideoRequest&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("maxDimension", &VideoRequest::maxDimension), field("fps", &VideoRequest::fps),
                               field("bitrate", &VideoRequest::bitrate));
    }
};

} // namespace ombrel
