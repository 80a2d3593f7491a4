// Pairing links come from QR codes and pasted text: any bytes at all.

#include "Ombrel/control/PairingInvite.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto invite = ombrel::PairingInvite::fromLink(text)) {
        // Whatever was accepted must write a link that reads back as the same invite.
        auto again = ombrel::PairingInvite::fromLink(invite->link());
        if (!again || !(*again == *invite)) std::abort();
    }
    return 0;
}
