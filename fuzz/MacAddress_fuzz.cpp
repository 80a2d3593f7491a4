// Mac addresses are typed by users and read back from storage: any bytes at all.

#include "Ombrel/control/MacAddress.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto address = ombrel::MacAddress::from(text)) {
        // The text form of every parsed address parses back to an equal address.
        auto again = ombrel::MacAddress::from(address->description());
        if (!again || !(*again == *address)) std::abort();
        (void)address->isOverlayNetwork();
    }
    return 0;
}
