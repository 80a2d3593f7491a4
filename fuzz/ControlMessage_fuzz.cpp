// Arbitrary bytes read as a control message: reading never crashes, and whatever reads writes
// back to bytes that read as an equal message.

#include "Ombrel/protocol/ControlMessage.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// A sample rate that is not a number never equals itself; such a message cannot be written anyway.
bool hasNaN(const ombrel::ControlMessage& message) {
    const auto* format = std::get_if<ombrel::ControlMessage::AudioFormat>(&message);
    return format && std::isnan(format->format.sampleRate);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ombrel;
    ControlMessage message;
    try {
        message = ControlMessage::decode(std::span<const std::uint8_t>(data, size));
    } catch (const DecodingError&) {
        return 0;
    }
    if (hasNaN(message)) return 0;
    Bytes encoded;
    try {
        encoded = message.encoded();
    } catch (const EncodingError&) {
        // Only floats JSON cannot hold refuse to write, and the reader never produces those.
        std::abort();
    }
    ControlMessage again = ControlMessage::decode(encoded);
    if (!(again == message)) std::abort();
    if (again.encoded() != encoded) std::abort();
    return 0;
}
