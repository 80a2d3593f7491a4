// Arbitrary bytes given to the direct reader of file chunks and clipboard images: it never crashes,
// and whatever it takes, the general reader reads as the same message, which both writers write
// back as the same bytes.

#include "Ombrel/protocol/BulkMessageCoding.hpp"
#include "Ombrel/protocol/ControlMessage.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ombrel;
    const std::span<const std::uint8_t> text(data, size);
    const auto direct = BulkMessageCoding::decode(text);
    if (!direct) return 0;
    ControlMessage general;
    try {
        general = decodeJson<ControlMessage>(text);
    } catch (const DecodingError&) {
        std::abort(); // the direct reader took a text the general one refuses
    }
    if (!(general == *direct)) std::abort();
    const auto written = BulkMessageCoding::encode(*direct);
    if (!written || *written != toBytes(encodeJson(general))) std::abort();
    if (*written != Bytes(text.begin(), text.end())) std::abort(); // it takes only the text it writes
    return 0;
}
