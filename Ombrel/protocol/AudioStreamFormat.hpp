#pragma once

#include "Ombrel/coding/Json.hpp"

#include <cstdint>
#include <optional>

namespace ombrel {

// One compressed audio stream, as the host announces it in `audioFormat` before the packets follow.
struct AudioStreamFormat {
    double sampleRate = 0;            // samples per second per channel
    std::int64_t channels = 0;
    std::int64_t framesPerPacket = 0; // PCM frames in one compressed packet, as the encoder reports
    std::optional<Bytes> magicCookie; // the encoder's codec configuration

    // Sample rates compare as numbers: a rate that is not a number never equals anything.
    bool operator==(const AudioStreamFormat&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("sampleRate", &AudioStreamFormat::sampleRate),
                               field("channels", &AudioStreamFormat::channels),
                               field("framesPerPacket", &AudioStreamFormat::framesPerPacket),
                               field("magicCookie", &AudioStreamFormat::magicCookie));
    }
};

} // namespace ombrel
