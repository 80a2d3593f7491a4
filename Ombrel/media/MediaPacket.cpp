/*
 * Builds and opens datagrams laid out as header, ciphertext and tag. The sealing overloads that
 * take a payload copy it into a larger buffer and end in sealInPlace, which writes the header
 * first because those very bytes enter the seal as additional data. Opening parses the header
 * before decrypting, since its sequence number is the nonce counter, and hands the header back
 * only together with a payload that opened.
 */
#include "Ombrel/media/MediaPacket.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/crypto/Opener.hpp"
#include "Ombrel/crypto/Sealer.hpp"

#include <algorithm>

namespace ombrel::MediaPacket {

namespace {

// A 100-byte payload gives 132 bytes: 0 to 15 wait for the header, 16 to 115 hold the payload, 116
// to 131 wait for the tag.
Bytes withRoom(std::span<const std::uint8_t> payload) {
    Bytes datagram(payload.size() + overhead);
    std::copy(payload.begin(), payload.end(), datagram.begin() + MediaPacketHeader::size);
    return datagram;
}

MediaPacketHeader parseOrThrow(std::span<const std::uint8_t> datagram) {
    auto header = MediaPacketHeader::parse(datagram);
    if (!header || datagram.size() < overhead) throw CryptoError::malformedPacket();
    return *header;
}

} // namespace

Bytes seal(std::span<const std::uint8_t> payload, const MediaPacketHeader& header, const SessionKey& key) {
    Sealer sealer(key);
    return seal(payload, header, sealer);
}

Bytes seal(std::span<const std::uint8_t> payload, const MediaPacketHeader& header, Sealer& sealer) {
    Bytes datagram = withRoom(payload);
    sealInPlace(datagram, header, sealer);
    return datagram;
}

void sealInPlace(std::span<std::uint8_t> datagram, const MediaPacketHeader& header, Sealer& sealer) {
    header.encodeInto(datagram.data());
    const auto aad = datagram.first(MediaPacketHeader::size);
    const auto box = datagram.subspan(MediaPacketHeader::size);
    // Input and output start at the same byte, so the ciphertext replaces the payload and the tag
    // lands behind it. The datagram must hold at least `overhead` bytes, or the subtraction wraps.
    sealer.seal(box.first(box.size() - tagSize), header.seq, aad, box);
}

Opened open(std::span<const std::uint8_t> datagram, const SessionKey& key) {
    const MediaPacketHeader header = parseOrThrow(datagram);
    const auto rest = datagram.subspan(MediaPacketHeader::size);
    return Opened{header, openSealed(rest, key.data(), header.seq, datagram.first(MediaPacketHeader::size))};
}

Opened open(std::span<const std::uint8_t> datagram, Opener& opener) {
    const MediaPacketHeader header = parseOrThrow(datagram);
    const auto rest = datagram.subspan(MediaPacketHeader::size);
    return Opened{header, opener.open(rest, header.seq, datagram.first(MediaPacketHeader::size))};
}

} // namespace ombrel::MediaPacket
