// Media datagrams and video chunks as they come off the network: the header parser, opening, the
// frame record reader and the frame assembler must refuse anything malformed without crashing, and
// the assembler must keep its bounds whatever it is fed.

#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/media/EncodedVideoFrame.hpp"
#include "Ombrel/media/MediaPacket.hpp"
#include "Ombrel/media/ReplayWindow.hpp"
#include "Ombrel/media/VideoFrameAssembler.hpp"

#include <array>
#include <cstdlib>
#include <span>

using namespace ombrel;

namespace {

const SessionKey& fuzzKey() {
    static const SessionKey key = [] {
        std::array<std::uint8_t, SessionKey::size> bytes;
        bytes.fill(0x42);
        return SessionKey(bytes);
    }();
    return key;
}

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    if (auto header = MediaPacketHeader::parse(input)) {
        Bytes encoded = header->encoded();
        check(MediaPacketHeader::parse(encoded) == header);
    }
    try {
        auto opened = MediaPacket::open(input, fuzzKey());
        check(opened.payload.size() + MediaPacket::overhead == size);
    } catch (const CryptoError&) {
    }
    try {
        auto frame = EncodedVideoFrame::fromSerialized(input);
        check(frame.serializedSize() == size);
        Bytes again = frame.serialized();
        check(EncodedVideoFrame::fromSerialized(again) == frame);
    } catch (const CryptoError&) {
    }

    // The input as a run of chunks, each behind a one-byte length.
    VideoFrameAssembler assembler(8);
    ReplayWindow window;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        const auto chunk = input.subspan(at + 1, length);
        at += 1 + length;
        const auto before = assembler.lastCompleted;
        if (auto done = assembler.add(chunk)) {
            check(!before || VideoFrameAssembler::isNewer(done->frameID, *before));
            check(assembler.lastCompleted == done->frameID);
        }
        check(assembler.pending.size() <= assembler.maxPending);
        for (const auto& [id, pending] : assembler.pending) {
            check(!assembler.lastCompleted || VideoFrameAssembler::isNewer(id, *assembler.lastCompleted));
            check(pending.received < pending.chunks.size());
        }
        if (chunk.size() >= 8) window.accept((std::uint64_t(chunk[0]) << 56) | chunk[7]);
    }
    return 0;
}
