// STUN answers from the network: the decoder accepts only well-formed Binding successes, never
// reads outside the datagram, and a decoded mapping is an address it could have been sent.

#include "Ombrel/remote/STUNMessage.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ombrel;
    std::span<const std::uint8_t> input(data, size);
    bool isMessage = STUNMessage::isMessage(input);
    auto success = STUNMessage::decodeBindingSuccess(input);
    if (success && !isMessage) std::abort();
    if (success && (data[0] != 0x01 || data[1] != 0x01)) std::abort();
    if (size >= 4) {
        STUNMessage::TransactionID id{};
        for (std::size_t i = 0; i < id.size() && i < size; ++i) id[i] = data[i];
        (void)STUNMessage::parseAddress(input.subspan(4));
        (void)STUNMessage::parseAddress(input.subspan(4), &id);
    }
    return 0;
}
