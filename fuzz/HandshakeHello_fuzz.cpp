// Arbitrary bytes read as a handshake hello: reading never crashes, and whatever reads writes back
// to bytes that read as an equal hello.

#include "Ombrel/control/HandshakeHello.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ombrel;
    HandshakeHello hello;
    try {
        hello = HandshakeHello::decode(std::span<const std::uint8_t>(data, size));
    } catch (const DecodingError&) {
        return 0;
    }
    Bytes encoded;
    try {
        encoded = hello.encoded();
    } catch (const EncodingError&) {
        std::abort(); // the reader only yields text that can be written again
    }
    if (!(HandshakeHello::decode(encoded) == hello)) std::abort();
    return 0;
}
