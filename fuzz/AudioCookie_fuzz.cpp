#include "Ombrel/audio/AudioCookie.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> cookie(data, size);
    auto config = ombrel::AudioCookie::audioSpecificConfig(cookie);
    if (config) {
        if (config->empty() || config->size() > ombrel::AudioCookie::maxConfigSize) std::abort();
        // What was read must survive being written in the descriptor form and read again.
        const ombrel::Bytes rewritten = ombrel::AudioCookie::wrap(*config, 128000, 1536);
        if (ombrel::AudioCookie::audioSpecificConfig(rewritten) != config) std::abort();
    }
    return 0;
}
